#include "host/windows/DetachedThread.h"

#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace orvalia::host {

namespace {
unsigned __stdcall runAndFree(void* data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return 0;
}
}  // namespace

void startDetachedThread(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  const auto thread = _beginthreadex(nullptr, 0, &runAndFree, owned.get(), 0, nullptr);
  if (thread == 0) {
    throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  }
  owned.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

}  // namespace orvalia::host
