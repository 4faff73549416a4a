#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/windows/SingleInstance.h"
#include "host/windows/WinLoop.h"
#include "host/windows/WindowsHostApp.h"

namespace {

constexpr int HAND_OVER_EXIT_STATUS = 0;
constexpr int START_FAILED_EXIT_STATUS = 1;

std::wstring workingDirectory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // DPI awareness (per monitor) comes from the manifest, before any code of ours runs.
  int failed = 0;
  const auto assets =
      orvalia::host::buildAppContextOnLargeStack(orvalia::build::SERVICE_ORIGIN, failed);
  if (!assets) return failed;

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
