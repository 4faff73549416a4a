#pragma once

#include <cstdint>
#include <functional>

namespace orvalia {

using TimerId = std::uint64_t;

// The single event-loop thread everything in the core runs on.
class EventLoop {
 public:
  virtual ~EventLoop();

  // Runs fn later on the loop thread, after what is already queued; never inline.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn once, ms milliseconds from now (0 = as soon as possible); the id can cancel it.
  virtual TimerId after(std::int64_t ms, std::function<void()> fn) = 0;
  // Stops a timer from firing; unknown or already fired ids are ignored.
  virtual void cancel(TimerId id) = 0;
  // Wall-clock time in milliseconds since the Unix epoch (virtual time in tests).
  virtual std::int64_t nowMs() const = 0;

  // The loop bound to the calling thread, or nullptr; coroutine continuations are posted to it.
  static EventLoop* current();

 protected:
  // Binds this loop to the constructing thread, restoring the previous binding on destruction.
  EventLoop();

 private:
  EventLoop* previous_;
};

}  // namespace orvalia
