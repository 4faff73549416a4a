#pragma once

#include <cstdint>
#include <string>

namespace orvalia {

// The instant as ISO 8601 UTC with milliseconds, e.g. "2026-01-01T00:00:00.000Z".
std::string isoTimestampUtc(std::int64_t epochMs);
// Milliseconds as seconds with one decimal, halves rounded up: 10250 → "10.3", 1249 → "1.2".
std::string secondsOneDecimal(std::int64_t ms);

}  // namespace orvalia
