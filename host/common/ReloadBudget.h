#pragma once

#include <cstdint>
#include <deque>

namespace orvalia::host {

// How often a crashed page may be reloaded: at most MAX_RELOADS within any WINDOW_MS.
class ReloadBudget {
 public:
  static constexpr int MAX_RELOADS = 3;
  static constexpr std::int64_t WINDOW_MS = 60000;

  // Whether a reload at nowMs is within the budget; counts it when it is.
  bool tryReload(std::int64_t nowMs);

 private:
  std::deque<std::int64_t> reloads_;
};

}  // namespace orvalia::host
