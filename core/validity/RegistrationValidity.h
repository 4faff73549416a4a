#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/validity/CheckVerdict.h"

namespace orvalia {

inline constexpr std::int64_t DAY_MS = 86400000;
inline constexpr int REGISTRATION_WARNING_DAYS = 30;
// Instants beyond this distance from the epoch (about 275000 years) are shown as the limit.
inline constexpr double DATE_LIMIT_MS = 8.64e15;

// The token's expiry in ms since the epoch (its payload's `exp` × 1000, fractions kept); none
// for no token or any token that is not of that form. Never fails.
std::optional<double> tokenExpiry(std::optional<std::string> token);

// The local calendar date of an instant as "{year}-{MM}-{DD}"; the instant is clamped to
// ±DATE_LIMIT_MS, and NaN gives the empty text.
std::string formatDate(double ms);

// The verdict on a registration ending at expiryMs (none: it does not end) at instant nowMs.
CheckVerdict registrationValidity(std::optional<double> expiryMs, double nowMs);

}  // namespace orvalia
