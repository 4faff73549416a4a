#include "host/common/ReloadBudget.h"

namespace orvalia::host {

bool ReloadBudget::tryReload(std::int64_t nowMs) {
  while (!reloads_.empty() && nowMs - reloads_.front() >= WINDOW_MS) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(MAX_RELOADS)) return false;
  reloads_.push_back(nowMs);
  return true;
}

}  // namespace orvalia::host
