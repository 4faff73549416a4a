#include "core/validity/RegistrationValidity.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/validity/Base64.h"

namespace orvalia {

namespace {

// Each byte is one character (ISO-8859-1), so the JSON reader never meets invalid UTF-8.
std::string latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

struct CivilDate {
  long long year;
  int month;
  int day;
};

// Proleptic Gregorian date of a day count since 1970-01-01; used when the C library cannot
// convert the instant (some reject dates before 1970).
CivilDate civilFromDays(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string twoDigits(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::optional<CivilDate> localDate(double seconds) {
  using Limits = std::numeric_limits<std::time_t>;
  if (seconds < static_cast<double>(Limits::min()) ||
      seconds >= static_cast<double>(Limits::max())) {
    return std::nullopt;
  }
  const auto time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  if (local == nullptr) return std::nullopt;
  return CivilDate{static_cast<long long>(local->tm_year) + 1900, local->tm_mon + 1,
                   local->tm_mday};
}

}  // namespace

std::optional<double> tokenExpiry(std::optional<std::string> token) {
  if (!token) return std::nullopt;
  const std::size_t firstDot = token->find('.');
  if (firstDot == std::string::npos) return std::nullopt;
  const std::size_t secondDot = token->find('.', firstDot + 1);
  std::string piece = token->substr(
      firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
  if (piece.empty() || piece.size() % 4 == 1) return std::nullopt;

  std::replace(piece.begin(), piece.end(), '-', '+');
  std::replace(piece.begin(), piece.end(), '_', '/');
  piece.append((4 - piece.size() % 4) % 4, '=');
  const std::optional<std::string> bytes = decodeBase64(piece);
  if (!bytes) return std::nullopt;

  const nlohmann::json payload =
      nlohmann::json::parse(latin1ToUtf8(*bytes), nullptr, /*allow_exceptions=*/false);
  if (!payload.is_object()) return std::nullopt;  // a discarded parse is not an object either
  const auto exp = payload.find("exp");
  if (exp == payload.end() || !exp->is_number()) return std::nullopt;
  return exp->get<double>() * 1000.0;
}

std::string formatDate(double ms) {
  if (std::isnan(ms)) return "";
  const double seconds = std::floor(std::clamp(ms, -DATE_LIMIT_MS, DATE_LIMIT_MS) / 1000.0);
  CivilDate date{};
  if (const std::optional<CivilDate> local = localDate(seconds)) {
    date = *local;
  } else {
    date = civilFromDays(static_cast<long long>(std::floor(seconds / 86400.0)));
  }
  return std::to_string(date.year) + "-" + twoDigits(date.month) + "-" + twoDigits(date.day);
}

CheckVerdict registrationValidity(std::optional<double> expiryMs, double nowMs) {
  if (!expiryMs || std::isnan(*expiryMs)) {
    return {CheckStatus::Ok, "El registro no indica fecha de vencimiento."};
  }
  const double expiry = *expiryMs;
  const std::string date = formatDate(expiry);
  if (expiry <= nowMs) {
    return {CheckStatus::Fail,
            "El registro venció el " + date + ". Vuelve a registrar el equipo con tu código."};
  }
  const double daysLeft = std::floor((expiry - nowMs) / static_cast<double>(DAY_MS));
  // Only a small, non-negative count reaches the conversion to an integer.
  if (daysLeft <= REGISTRATION_WARNING_DAYS) {
    return {CheckStatus::Warn, "El registro vence en " +
                                   std::to_string(static_cast<int>(daysLeft)) + " días (" + date +
                                   "). Vuelve a registrar el equipo antes de esa fecha."};
  }
  return {CheckStatus::Ok, "Vigente hasta " + date + "."};
}

}  // namespace orvalia
