#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/async/EventLoop.h"

namespace orvalia::host {

// The core's event loop on the GLib main context of the thread that creates it (the GTK thread).
// post() may be called from any thread; the rest only from the loop thread.
class GlibLoop final : public EventLoop {
 public:
  GlibLoop();
  ~GlibLoop() override;

  void post(std::function<void()> fn) override;
  TimerId after(std::int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  std::int64_t nowMs() const override;

 private:
  struct Timer;
  static int fire(void* data);
  TimerId nextId_ = 1;
  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  struct MainContext;
  std::shared_ptr<MainContext> context_;
};

}  // namespace orvalia::host
