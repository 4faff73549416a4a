#include "core/controller/TimeText.h"

#include <chrono>
#include <cstdio>

namespace orvalia {

namespace {

// Floor division, so instants before the epoch and negative durations round the same way.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string isoTimestampUtc(std::int64_t epochMs) {
  using namespace std::chrono;
  const std::int64_t dayCount = floorDiv(epochMs, 86400000);
  const std::int64_t msOfDay = epochMs - dayCount * 86400000;
  const year_month_day date{sys_days{days{dayCount}}};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(msOfDay / 3600000),
                static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return buffer;
}

std::string secondsOneDecimal(std::int64_t ms) {
  // Integer arithmetic: ms / 1000 as a double cannot hold every halfway tenth exactly.
  const std::int64_t tenths = floorDiv(ms + 50, 100);
  const std::int64_t whole = floorDiv(tenths, 10);
  const std::int64_t digit = tenths - whole * 10;
  if (whole < 0 && digit != 0) {
    return "-" + std::to_string(-(whole + 1)) + "." + std::to_string(10 - digit);
  }
  return std::to_string(whole) + "." + std::to_string(digit);
}

}  // namespace orvalia
