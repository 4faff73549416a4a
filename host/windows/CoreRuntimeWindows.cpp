#include "host/windows/CoreRuntimeWindows.h"

#include <orvalia/BuildConfig.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "core/shortcut/ShortcutModel.h"
#include "host/common/AllowList.h"
#include "host/common/HostConfig.h"
#include "host/windows/GeolocatorLocation.h"
#include "host/windows/RunKeyAutostart.h"
#include "host/windows/Win32Hotkeys.h"
#include "host/windows/Win32WakeSignals.h"
#include "host/windows/WinHttpClient.h"
#include "host/windows/WindowsOrigins.h"

namespace orvalia::host {

namespace {

// The core picks its per-OS texts from a user-agent text; until a web view is hosted the shell's
// own Windows text stands in for the web view's.
constexpr const char* WINDOWS_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// The notifier is the shell's (it rides on the tray icon): not owned here.
struct WindowsServices final : OsServices {
  explicit WindowsServices(EventLoop& loop)
      : http(loop, AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
             httpUserAgent()),
        location(GeolocatorLocation::probe(loop)) {
    if (!location) spdlog::info("no location service on this system");
  }

  Win32Hotkeys hotkeys;
  RunKeyAutostart autostart{RunKeyAutostart::currentExecutable()};
  WinHttpClient http;
  std::unique_ptr<GeolocatorLocation> location;
  Win32WakeSignals wake;
};

}  // namespace

std::unique_ptr<CoreRuntime> startWindowsCore(HostParts parts, Notifier& notifier) {
  auto services = std::make_unique<WindowsServices>(parts.loop);
  WindowsServices& s = *services;
  return wireCore(std::move(parts), OsWiring{std::move(services), s.hotkeys, notifier, s.autostart,
                                             s.http, s.location.get(), detectOs(WINDOWS_USER_AGENT),
                                             &WindowsOrigins::is_app_origin, &s.wake});
}

}  // namespace orvalia::host
