#include "host/common/LargeStack.h"

#include <windows.h>

#include <process.h>

namespace orvalia::host {

namespace {
unsigned __stdcall runFunction(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}
}  // namespace

// The stack is reserved, not committed.
bool runOnLargeStack(std::function<void()> fn) {
  const auto thread = _beginthreadex(nullptr, static_cast<unsigned>(LARGE_STACK_BYTES),
                                     &runFunction, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return true;
}

}  // namespace orvalia::host
