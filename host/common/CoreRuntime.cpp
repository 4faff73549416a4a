#include "host/common/CoreRuntime.h"

#include <spdlog/spdlog.h>

#include <optional>

#include "core/controller/AppController.h"
#include "core/errors/Errors.h"
#include "core/platform/SettingsStore.h"
#include "host/common/DesktopPlatform.h"
#include "host/common/DurableReplace.h"
#include "host/common/HostConfig.h"
#include "host/common/ViewBridge.h"
#include "host/common/WakeRecheck.h"

namespace orvalia::host {

namespace {

// Everything of the core, in the order it is built; destroyed in reverse, the OS services last
// (the HTTP client before the loop it posts to).
class WiredCore final : public CoreRuntime {
 public:
  WiredCore(HostParts parts, OsWiring os)
      : services_(std::move(os.services)),
        settings_(parts.configDir, parts.console, durableReplace),
        platform_(DesktopServices{
            parts.loop, parts.console, parts.vault, std::move(parts.arguments), parts.events,
            parts.window, os.hotkeys, parts.notifier, os.autostart, settings_,
            [&http = os.http](std::string url, HttpRequest request) {
              return http.fetch(std::move(url), std::move(request));
            },
            os.location, std::move(os.osKind),
            [&http = os.http](std::string url) { return http.proxyFor(std::move(url)); }}),
        controller_(AppControllerDeps(platform_)),
        bridge_(controller_, parts.page, std::move(os.isAppOrigin)) {
    init_ = start();
    if (os.wake != nullptr) {
      recheck_.emplace(parts.loop, os.http, [this] { (void)controller_.checkRegistration(); });
      os.wake->onWake([this](const std::string& what) { recheck_->signal(what); });
    }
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

  std::unique_ptr<OsServices> services_;
  SettingsStore settings_;
  DesktopPlatform platform_;
  AppController controller_;
  ViewBridge bridge_;
  std::optional<Task<void>> init_;
  std::optional<WakeRecheck> recheck_;
};

}  // namespace

std::unique_ptr<CoreRuntime> wireCore(HostParts parts, OsWiring os) {
  return std::make_unique<WiredCore>(std::move(parts), std::move(os));
}

std::string httpUserAgent() {
  return std::string(HostConfig::PRODUCT_NAME) + "/" + HostConfig::VERSION;
}

}  // namespace orvalia::host
