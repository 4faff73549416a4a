#include "host/common/WakeRecheck.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace orvalia::host {

WakeRecheck::WakeRecheck(EventLoop& loop, HttpClient& http, std::function<void()> check)
    : loop_(loop), http_(http), check_(std::move(check)) {}

WakeRecheck::~WakeRecheck() {
  if (pending_) loop_.cancel(*pending_);
}

void WakeRecheck::signal(const std::string& what) {
  http_.dropIdleConnections();
  if (pending_) return;  // the check already planned covers this event too
  const std::int64_t now = loop_.nowMs();
  std::int64_t due = now + SETTLE_MS;
  if (lastCheckMs_) due = std::max(due, *lastCheckMs_ + MIN_INTERVAL_MS);
  spdlog::info("{}: registration check in {} ms", what, due - now);
  pending_ = loop_.after(due - now, [this] { runCheck(); });
}

void WakeRecheck::runCheck() {
  pending_.reset();
  lastCheckMs_ = loop_.nowMs();
  check_();
}

}  // namespace orvalia::host
