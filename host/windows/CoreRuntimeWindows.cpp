#include "host/windows/CoreRuntimeWindows.h"

#include <orvalia/BuildConfig.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "core/shortcut/ShortcutModel.h"
#include "host/common/AllowList.h"
#include "host/common/HostConfig.h"
#include "host/windows/GeolocatorLocation.h"
#include "host/windows/RunKeyAutostart.h"
#include "host/windows/Win32Hotkeys.h"
#include "host/windows/WinHttpClient.h"
#include "host/windows/WindowsOrigins.h"

namespace orvalia::host {

namespace {

// The core picks its per-OS texts from a user-agent text; until a web view is hosted the shell's
// own Windows text stands in for the web view's.
constexpr const char* WINDOWS_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

class WindowsServices final : public OsServices {
 public:
  WindowsServices(EventLoop& loop, Notifier& notifier)
      : notifier_(notifier),
        autostart_(RunKeyAutostart::currentExecutable()),
        http_(loop, AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
              httpUserAgent()),
        location_(GeolocatorLocation::probe(loop)) {
    if (!location_) spdlog::info("no location service on this system");
  }

  HotkeyService& hotkeys() override { return hotkeys_; }
  Notifier& notifier() override { return notifier_; }
  AutostartService& autostart() override { return autostart_; }
  Task<HttpResponse> fetch(std::string url, HttpRequest request) override {
    return http_.fetch(std::move(url), std::move(request));
  }
  LocationAccess* location() override { return location_.get(); }

 private:
  Win32Hotkeys hotkeys_;
  Notifier& notifier_;
  RunKeyAutostart autostart_;
  WinHttpClient http_;
  std::unique_ptr<GeolocatorLocation> location_;
};

}  // namespace

std::unique_ptr<CoreRuntime> startWindowsCore(HostParts parts, Notifier& notifier) {
  EventLoop& loop = parts.loop;
  return wireCore(
      std::move(parts),
      OsWiring{std::make_unique<WindowsServices>(loop, notifier), detectOs(WINDOWS_USER_AGENT),
               [](const std::string& page) { return WindowsOrigins::is_app_origin(page); }});
}

}  // namespace orvalia::host
