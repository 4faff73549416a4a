#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "core/location/Coordinates.h"
#include "core/platform/LocationService.h"
#include "core/shortcut/PlatformLabels.h"

namespace orvalia {

inline constexpr std::int64_t PANIC_LOCATION_BUDGET_MS = 3000;
inline constexpr std::int64_t PROMPT_PROBE_BUDGET_MS = 15000;
inline constexpr std::int64_t CHECK_PROBE_BUDGET_MS = 10000;
inline constexpr std::int64_t PROBE_GUARD_MARGIN_MS = 250;
inline constexpr std::int64_t LOCATION_MAXIMUM_AGE_MS = 60000;
inline constexpr double GOOD_ACCURACY_M = 1000;

struct ProbeResult {
  bool ok = false;
  std::optional<Coordinates> coords;  // when ok
  std::optional<double> accuracyM;    // when ok and reported as a number
  std::optional<std::string>
      reason;  // when not ok: "denied", "timeout", "unavailable", "unsupported"
  std::int64_t elapsedMs = 0;
};

// Asks the location service once and settles exactly once within budget + guard margin.
class LocationProbe {
 public:
  // service may be nullptr ("unsupported" at once).
  LocationProbe(EventLoop& loop, LocationService* service) : loop_(loop), service_(service) {}

  // The position or the reason why there is none; never fails.
  Task<ProbeResult> probe(std::int64_t budgetMs = PANIC_LOCATION_BUDGET_MS);
  // The position when the probe got one, else none; never fails.
  Task<std::optional<Coordinates>> locate(std::int64_t budgetMs = PANIC_LOCATION_BUDGET_MS);

 private:
  EventLoop& loop_;
  LocationService* service_;
};

// Yes when absent or at most GOOD_ACCURACY_M.
bool isGoodAccuracy(std::optional<double> accuracyM);
// "" when absent, else ", precisión ±{value}" (metres below 1000 m, else km with one decimal).
std::string accuracyText(std::optional<double> accuracyM);
// The user text for a probe's reason.
std::string locationReasonText(const std::string& reason, const PlatformLabels& labels);

}  // namespace orvalia
