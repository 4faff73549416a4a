#pragma once

#include <functional>

namespace orvalia::host {

// Runs fn on a thread of its own that nobody waits for; the thread ends when fn returns (fn must
// not throw). Throws std::system_error when Windows cannot start a thread.
//
// Not std::thread::detach: this toolchain's thread library recycles a detached thread's record
// while that thread is still ending when it ends before detach() is called, so a thread started
// just then may never run its function, or run one that already ran (seen under load).
void startDetachedThread(std::function<void()> fn);

}  // namespace orvalia::host
