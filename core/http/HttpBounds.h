#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalia {

// Bounds of every HTTP attempt, on every OS: a service that accepts and never answers must turn
// into a network failure the panic retries, not a silent wait. The request bound covers the whole
// attempt, redirects included.
inline constexpr std::int64_t HTTP_CONNECT_TIMEOUT_MS = 10000;
inline constexpr std::int64_t HTTP_REQUEST_TIMEOUT_MS = 20000;

// The service's largest answer is far under 64 KiB; a longer body is refused as it arrives, so
// a broken or hostile service cannot make the always-running program grow.
inline constexpr std::size_t HTTP_MAX_ANSWER_BYTES = 1024 * 1024;

}  // namespace orvalia
