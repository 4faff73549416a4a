#include <orvalia/BuildConfig.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/common/AllowList.h"
#include "host/common/AppOrigin.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostConfig.h"
#include "host/linux/DBusNotifier.h"
#include "host/linux/GeoClueLocation.h"
#include "host/linux/HotkeyChoice.h"
#include "host/linux/InstallLayout.h"
#include "host/linux/SoupHttpClient.h"
#include "host/linux/SystemWakeSignals.h"
#include "host/linux/XdgAutostart.h"

namespace orvalia::host {

namespace {

// The core's texts for this OS (modifier names, where the location setting lives); the
// user-agent rule would give the Windows ones.
constexpr const char* LINUX_OS_KIND = "linux";

// The icon the tray shows, for the notifications; "" when there is none.
std::string appIconFile() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : findAppIcon(exe.parent_path()).string();
}

struct LinuxServices final : OsServices {
  explicit LinuxServices(EventLoop& loop)
      : location(GeoClueLocation::probe(loop, HostConfig::APP_ID)) {}

  std::unique_ptr<HotkeyService> hotkeys = makeHotkeyService();
  DBusNotifier notifier{HostConfig::PRODUCT_NAME, appIconFile()};
  XdgAutostart autostart{XdgAutostart::defaultDirectory(), XdgAutostart::currentExecutable()};
  SoupHttpClient http{AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
                      build::TLS_CA_FILE, httpUserAgent()};
  std::unique_ptr<GeoClueLocation> location;
  SystemWakeSignals wake;
};

}  // namespace

std::unique_ptr<CoreRuntime> startCore(HostParts parts) {
  auto services = std::make_unique<LinuxServices>(parts.loop);
  LinuxServices& s = *services;
  return wireCore(std::move(parts),
                  OsWiring{std::move(services), *s.hotkeys, s.notifier, s.autostart, s.http,
                           s.location.get(), LINUX_OS_KIND, &is_app_origin, &s.wake});
}

}  // namespace orvalia::host
