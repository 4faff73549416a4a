#include <orvalia/BuildConfig.h>

#include <memory>
#include <string>

#include "host/common/AllowList.h"
#include "host/common/AppOrigin.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostConfig.h"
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

class LinuxServices final : public OsServices {
 public:
  explicit LinuxServices(EventLoop& loop)
      : hotkeys_(makeHotkeyService()),
        notifier_(HostConfig::PRODUCT_NAME),
        autostart_(XdgAutostart::defaultDirectory(), XdgAutostart::currentExecutable()),
        http_(AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
              build::TLS_CA_FILE, httpUserAgent()),
        location_(GeoClueLocation::probe(loop, HostConfig::APP_ID)) {}

  HotkeyService& hotkeys() override { return *hotkeys_; }
  Notifier& notifier() override { return notifier_; }
  AutostartService& autostart() override { return autostart_; }
  Task<HttpResponse> fetch(std::string url, HttpRequest request) override {
    return http_.fetch(std::move(url), std::move(request));
  }
  LocationAccess* location() override { return location_.get(); }

 private:
  std::unique_ptr<HotkeyService> hotkeys_;
  DBusNotifier notifier_;
  XdgAutostart autostart_;
  SoupHttpClient http_;
  std::unique_ptr<GeoClueLocation> location_;
};

}  // namespace

std::unique_ptr<CoreRuntime> startCore(HostParts parts) {
  EventLoop& loop = parts.loop;
  return wireCore(std::move(parts),
                  OsWiring{std::make_unique<LinuxServices>(loop), LINUX_OS_KIND,
                           [](const std::string& page) { return is_app_origin(page); }});
}

}  // namespace orvalia::host
