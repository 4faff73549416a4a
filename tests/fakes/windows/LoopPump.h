#pragma once

#include <cstdint>
#include <functional>

#include "host/windows/WinLoop.h"

namespace orvalia::test {

// Runs the loop (and so every window of this thread) until done() or the limit; done()'s last
// answer.
inline bool pumpUntil(host::WinLoop& loop, const std::function<bool()>& done,
                      std::int64_t limitMs = 20000) {
  const std::int64_t end = loop.nowMs() + limitMs;
  std::function<void()> check = [&] {
    if (done() || loop.nowMs() > end) {
      loop.quit(0);
    } else {
      loop.after(10, check);
    }
  };
  loop.post(check);
  loop.run();
  return done();
}

}  // namespace orvalia::test
