#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "core/async/EventLoop.h"

namespace orvalia {

// Deterministic loop for tests: time moves only through advance().
class VirtualLoop final : public EventLoop {
 public:
  static constexpr std::int64_t DEFAULT_START_MS = 1767225600000;  // 2026-01-01T00:00:00Z

  explicit VirtualLoop(std::int64_t startMs = DEFAULT_START_MS);
  ~VirtualLoop() override;

  void post(std::function<void()> fn) override;
  TimerId after(std::int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  std::int64_t nowMs() const override { return now_; }

  // Runs posted work and due timers until nothing is runnable at the current time.
  void runUntilIdle();
  // Moves time forward by ms, running every timer in due order (and the work it posts) on the way.
  void advance(std::int64_t ms);
  // Number of timers still armed.
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  using Key = std::pair<std::int64_t, TimerId>;  // due time, then arming order
  bool runOne();

  std::int64_t now_;
  TimerId nextId_ = 1;
  std::deque<std::function<void()>> queue_;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, std::int64_t> dueById_;
};

}  // namespace orvalia
