#include "core/async/EventLoop.h"

namespace orvalia {

namespace {
thread_local EventLoop* boundLoop = nullptr;
}

EventLoop::EventLoop() : previous_(boundLoop) {
  boundLoop = this;
}

EventLoop::~EventLoop() {
  if (boundLoop == this) boundLoop = previous_;
}

EventLoop* EventLoop::current() {
  return boundLoop;
}

}  // namespace orvalia
