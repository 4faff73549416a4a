#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace orvalia {

// A panic identifier as the service writes it: a JSON number with an integer value that fits in
// 64 bits (42 and 42.0 alike); anything else is none.
std::optional<std::int64_t> panicIdFromJson(const nlohmann::json& value);

}  // namespace orvalia
