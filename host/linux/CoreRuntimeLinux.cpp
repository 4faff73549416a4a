#include <orvalia/BuildConfig.h>

#include <memory>

#include "host/common/AllowList.h"
#include "host/common/AppOrigin.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostConfig.h"
#include "host/common/UserFolders.h"
#include "host/linux/GeoClueLocation.h"
#include "host/linux/HotkeyChoice.h"
#include "host/linux/SoupHttpClient.h"
#include "host/linux/SystemWakeSignals.h"
#include "host/linux/XdgAutostart.h"

namespace orvalia::host {

namespace {

// The core's texts for this OS: modifier names, where the location setting lives.
constexpr const char* OS_KIND = "linux";

struct LinuxServices final : OsServices {
  explicit LinuxServices(EventLoop& loop)
      : location(GeoClueLocation::probe(loop, HostConfig::APP_ID)) {}

  std::unique_ptr<HotkeyService> hotkeys = makeHotkeyService();
  XdgAutostart autostart{XdgAutostart::defaultDirectory(), programPath()};
  SoupHttpClient http{AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
                      build::TLS_CA_FILE, httpUserAgent()};
  std::unique_ptr<GeoClueLocation> location;
  SystemWakeSignals wake;

  OsWiring wiring() {
    return {nullptr, *hotkeys, autostart, http, location.get(), OS_KIND, &is_app_origin, &wake};
  }
};

}  // namespace

std::unique_ptr<CoreRuntime> startCore(HostParts parts) {
  EventLoop& loop = parts.loop;
  return wireCoreOn(std::move(parts), std::make_unique<LinuxServices>(loop));
}

}  // namespace orvalia::host
