#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/common/HostConfig.h"
#include "host/common/ProcessArguments.h"
#include "host/common/UserFolders.h"
#include "host/windows/Logging.h"
#include "host/windows/OsShell.h"
#include "host/windows/RunKeyAutostart.h"
#include "host/windows/Utf16.h"
#include "host/windows/Win32SingleInstance.h"
#include "host/windows/WinLoop.h"

namespace {

constexpr int STEP_ASIDE_EXIT_STATUS = 0;
constexpr int START_FAILED_EXIT_STATUS = 1;

// Two installed copies, per user and per machine: the one the person's own Run value starts is
// theirs, and a log-on start of the other (the machine-wide value starts it for every user) ends at
// once, before the single-instance hand-over, which would show the window at every log-on.
bool anotherCopyStartsAtLogOn() {
  const auto arguments = orvalia::host::currentProcessArguments();
  if (arguments.empty() ||
      std::find(arguments.begin() + 1, arguments.end(),
                orvalia::host::HostConfig::HIDDEN_ARGUMENT) == arguments.end()) {
    return false;
  }
  using orvalia::host::RunKeyAutostart;
  const auto other = RunKeyAutostart(orvalia::host::programPath()).userEntryOfAnotherCopy();
  if (!other) return false;
  auto logger = orvalia::host::setupLogging();
  logger->info("started at log-on beside this person's own copy, which starts instead: {}",
               orvalia::host::narrow(other->wstring()));
  logger->flush();
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // DPI awareness (per monitor) comes from the manifest, before any code of ours runs.
  try {
    if (anotherCopyStartsAtLogOn()) return STEP_ASIDE_EXIT_STATUS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the other installed copy could not be looked for: %s\n", e.what());
  }

  int failed = 0;
  const auto assets =
      orvalia::host::buildAppContextOnLargeStack(orvalia::build::SERVICE_ORIGIN, failed);
  if (!assets) return failed;

  try {
    orvalia::host::WinLoop loop;  // the core's loop, on this (the window) thread
    orvalia::host::Win32SingleInstance singleInstance(loop);
    orvalia::host::OsShell shell(singleInstance, loop, instance, *assets);
    return shell.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running RED Orvalia: %s\n", e.what());
    return START_FAILED_EXIT_STATUS;
  }
}
