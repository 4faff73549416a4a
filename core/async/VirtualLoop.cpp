#include "core/async/VirtualLoop.h"

#include <algorithm>

namespace orvalia {

VirtualLoop::VirtualLoop(std::int64_t startMs) : now_(startMs) {}

VirtualLoop::~VirtualLoop() {
  // Destroying a callback may destroy suspended coroutines, which may post or arm again.
  while (!queue_.empty() || !timers_.empty()) {
    auto queue = std::move(queue_);
    auto timers = std::move(timers_);
    queue_.clear();
    timers_.clear();
    dueById_.clear();
  }
}

void VirtualLoop::post(std::function<void()> fn) {
  queue_.push_back(std::move(fn));
}

TimerId VirtualLoop::after(std::int64_t ms, std::function<void()> fn) {
  TimerId id = nextId_++;
  std::int64_t due = now_ + std::max<std::int64_t>(ms, 0);
  timers_.emplace(Key{due, id}, std::move(fn));
  dueById_.emplace(id, due);
  return id;
}

void VirtualLoop::cancel(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  auto node = timers_.extract(Key{it->second, id});
  dueById_.erase(it);
  // node (and the callback it owns) is destroyed here, outside the containers.
}

bool VirtualLoop::runOne() {
  if (!queue_.empty()) {
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
    return true;
  }
  if (!timers_.empty() && timers_.begin()->first.first <= now_) {
    auto node = timers_.extract(timers_.begin());
    dueById_.erase(node.key().second);
    node.mapped()();
    return true;
  }
  return false;
}

void VirtualLoop::runUntilIdle() {
  while (runOne()) {
  }
}

void VirtualLoop::advance(std::int64_t ms) {
  const std::int64_t target = now_ + std::max<std::int64_t>(ms, 0);
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    now_ = std::max(now_, timers_.begin()->first.first);
    runUntilIdle();
  }
  now_ = target;
  runUntilIdle();
}

}  // namespace orvalia
