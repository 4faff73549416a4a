#include <orvalia/BuildConfig.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>

#include "core/controller/AppController.h"
#include "core/errors/Errors.h"
#include "core/platform/SettingsStore.h"
#include "host/common/AllowList.h"
#include "host/common/AppOrigin.h"
#include "host/common/CoreRuntime.h"
#include "host/common/DesktopPlatform.h"
#include "host/common/DurableReplace.h"
#include "host/common/HostConfig.h"
#include "host/common/ViewBridge.h"
#include "host/linux/DBusNotifier.h"
#include "host/linux/GeoClueLocation.h"
#include "host/linux/HotkeyChoice.h"
#include "host/linux/SoupHttpClient.h"
#include "host/linux/XdgAutostart.h"

namespace orvalia::host {

namespace {

// The core's texts for this OS (modifier names, where the location setting lives); the
// user-agent rule would give the Windows ones.
constexpr const char* LINUX_OS_KIND = "linux";

std::string httpUserAgent() {
  return std::string(HostConfig::PRODUCT_NAME) + "/" + HostConfig::VERSION;
}

// Everything of the core, in the order it is built; destroyed in reverse.
class LinuxCoreRuntime final : public CoreRuntime {
 public:
  explicit LinuxCoreRuntime(HostParts parts)
      : hotkeys_(makeHotkeyService()),
        notifier_(HostConfig::PRODUCT_NAME),
        autostart_(XdgAutostart::defaultDirectory(), XdgAutostart::currentExecutable()),
        http_(AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
              build::TLS_CA_FILE, httpUserAgent()),
        location_(GeoClueLocation::probe(parts.loop, HostConfig::APP_ID)),
        settings_(parts.configDir, parts.console, durableReplace),
        platform_(DesktopServices{parts.loop, parts.console, parts.commands, parts.events,
                                  parts.window, *hotkeys_, notifier_, autostart_, settings_,
                                  [this](std::string url, HttpRequest request) {
                                    return http_.fetch(std::move(url), std::move(request));
                                  },
                                  location_.get(), LINUX_OS_KIND}),
        controller_(AppControllerDeps(platform_)),
        bridge_(controller_, parts.page,
                [](const std::string& page) { return is_app_origin(page); }) {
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

  std::unique_ptr<HotkeyService> hotkeys_;
  DBusNotifier notifier_;
  XdgAutostart autostart_;
  SoupHttpClient http_;
  std::unique_ptr<GeoClueLocation> location_;
  SettingsStore settings_;
  DesktopPlatform platform_;
  AppController controller_;
  ViewBridge bridge_;
  std::optional<Task<void>> init_;
};

}  // namespace

std::unique_ptr<CoreRuntime> startCore(HostParts parts) {
  return std::make_unique<LinuxCoreRuntime>(std::move(parts));
}

}  // namespace orvalia::host
