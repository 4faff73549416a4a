#include "host/windows/CoreRuntimeWindows.h"

#include <orvalia/BuildConfig.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>

#include "core/controller/AppController.h"
#include "core/errors/Errors.h"
#include "core/platform/SettingsStore.h"
#include "core/shortcut/ShortcutModel.h"
#include "host/common/AllowList.h"
#include "host/common/DesktopPlatform.h"
#include "host/common/DurableReplace.h"
#include "host/common/HostConfig.h"
#include "host/common/ViewBridge.h"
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

std::string httpUserAgent() {
  return std::string(HostConfig::PRODUCT_NAME) + "/" + HostConfig::VERSION;
}

// Everything of the core, in the order it is built; destroyed in reverse (the HTTP client before
// the loop it posts to).
class WindowsCoreRuntime final : public CoreRuntime {
 public:
  WindowsCoreRuntime(HostParts parts, Notifier& notifier)
      : autostart_(RunKeyAutostart::currentExecutable()),
        http_(parts.loop,
              AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
              httpUserAgent()),
        location_(GeolocatorLocation::probe(parts.loop)),
        settings_(parts.configDir, parts.console, durableReplace),
        platform_(DesktopServices{parts.loop, parts.console, parts.commands, parts.events,
                                  parts.window, hotkeys_, notifier, autostart_, settings_,
                                  [this](std::string url, HttpRequest request) {
                                    return http_.fetch(std::move(url), std::move(request));
                                  },
                                  location_.get(), detectOs(WINDOWS_USER_AGENT)}),
        controller_(AppControllerDeps(platform_)),
        bridge_(controller_, parts.page,
                [](const std::string& page) { return WindowsOrigins::is_app_origin(page); }) {
    if (!location_) spdlog::info("no location service on this system");
    init_ = start();
  }

 private:
  Task<void> start() {
    try {
      co_await controller_.init();
    } catch (...) {
      spdlog::error("core start-up did not complete: {}",
                    describeFailure(std::current_exception()));
    }
  }

  Win32Hotkeys hotkeys_;
  RunKeyAutostart autostart_;
  WinHttpClient http_;
  std::unique_ptr<GeolocatorLocation> location_;
  SettingsStore settings_;
  DesktopPlatform platform_;
  AppController controller_;
  ViewBridge bridge_;
  std::optional<Task<void>> init_;
};

}  // namespace

std::unique_ptr<CoreRuntime> startWindowsCore(HostParts parts, Notifier& notifier) {
  return std::make_unique<WindowsCoreRuntime>(std::move(parts), notifier);
}

}  // namespace orvalia::host
