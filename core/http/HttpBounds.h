#pragma once

#include <cstdint>

namespace orvalia {

// Bounds of every HTTP attempt, on every OS: a service that accepts and never answers must turn
// into a network failure the panic retries, not a silent wait.
inline constexpr std::int64_t HTTP_CONNECT_TIMEOUT_MS = 10000;
inline constexpr std::int64_t HTTP_REQUEST_TIMEOUT_MS = 20000;

}  // namespace orvalia
