#include "core/panic/PanicId.h"

#include <cmath>
#include <limits>

namespace orvalia {

std::optional<std::int64_t> panicIdFromJson(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(id);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double id = value.get<double>();
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (std::isfinite(id) && std::trunc(id) == id && id >= -LIMIT && id < LIMIT) {
      return static_cast<std::int64_t>(id);
    }
  }
  return {};
}

}  // namespace orvalia
