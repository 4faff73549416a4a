#pragma once

#include <cstddef>
#include <functional>

namespace orvalia::host {

inline constexpr std::size_t LARGE_STACK_BYTES = 8 * 1024 * 1024;

// Runs fn on a thread with a LARGE_STACK_BYTES stack and waits for it; false when the thread
// cannot start. Each OS realises it in its own LargeStack.cpp.
bool runOnLargeStack(std::function<void()> fn);

}  // namespace orvalia::host
