#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/HttpClient.h"

namespace orvalia::host {

// What the program does when the computer wakes or its network changes: the kept-alive
// connections, which died with the old network, are dropped at once, and the registration is
// checked again once the burst of signals has settled, at most once a minute.
class WakeRecheck {
 public:
  // Signals this close together are one event (a resume brings several network changes).
  static constexpr std::int64_t SETTLE_MS = 2000;
  // The least time between two checks made for such events.
  static constexpr std::int64_t MIN_INTERVAL_MS = 60000;

  // http and loop outlive this object; check runs on the loop thread.
  WakeRecheck(EventLoop& loop, HttpClient& http, std::function<void()> check);
  ~WakeRecheck();
  WakeRecheck(const WakeRecheck&) = delete;
  WakeRecheck& operator=(const WakeRecheck&) = delete;

  // One resume or network-change event; what names it for the log.
  void signal(const std::string& what);

 private:
  void runCheck();

  EventLoop& loop_;
  HttpClient& http_;
  std::function<void()> check_;
  std::optional<TimerId> pending_;
  std::optional<std::int64_t> lastCheckMs_;
};

}  // namespace orvalia::host
