#include <windows.h>

#include <process.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/common/AssetServer.h"
#include "host/windows/SingleInstance.h"
#include "host/windows/WinLoop.h"
#include "host/windows/WindowsHostApp.h"

namespace {

constexpr unsigned CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int CONTEXT_FAILED_EXIT_STATUS = 101;
constexpr int HAND_OVER_EXIT_STATUS = 0;
constexpr int START_FAILED_EXIT_STATUS = 1;

unsigned __stdcall runContextBuild(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}

// Runs fn on a thread with an 8 MiB stack (reserved, not committed) and waits for it; false when
// the thread cannot start.
bool onLargeStack(std::function<void()> fn) {
  const auto thread = _beginthreadex(nullptr, CONTEXT_STACK_BYTES, &runContextBuild, &fn,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return true;
}

std::wstring workingDirectory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The manifest declares no DPI awareness; the window scales itself per monitor.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  std::optional<orvalia::host::AssetServer> assets;
  std::string failure;
  const bool ran = onLargeStack([&] {
    try {
      assets = orvalia::host::buildAppContext(orvalia::build::SERVICE_ORIGIN);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return START_FAILED_EXIT_STATUS;
  }
  if (!assets) {
    std::fprintf(stderr, "error while building the application context: %s\n", failure.c_str());
    return CONTEXT_FAILED_EXIT_STATUS;
  }

  try {
    orvalia::host::SingleInstance singleInstance;
    if (!singleInstance.isPrimary()) {
      // Started again: the running instance shows its window; this process opens nothing.
      if (!singleInstance.handOver(GetCommandLineW(), workingDirectory())) {
        std::fputs("RED Orvalia is running but did not answer the hand-over\n", stderr);
      }
      return HAND_OVER_EXIT_STATUS;
    }
    orvalia::host::WinLoop loop;  // the core's loop, on this (the window) thread
    orvalia::host::WindowsHostApp app(instance, *assets, loop, singleInstance);
    return app.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running RED Orvalia: %s\n", e.what());
    return START_FAILED_EXIT_STATUS;
  }
}
