#include <orvalia/BuildConfig.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "host/common/AllowList.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostConfig.h"
#include "host/common/UserFolders.h"
#include "host/windows/GeolocatorLocation.h"
#include "host/windows/RunKeyAutostart.h"
#include "host/windows/Win32Hotkeys.h"
#include "host/windows/Win32WakeSignals.h"
#include "host/windows/WinHttpClient.h"
#include "host/windows/WindowsOrigins.h"

namespace orvalia::host {

namespace {

// The core's texts for this OS: modifier names, where the location setting lives.
constexpr const char* OS_KIND = "windows";

struct WindowsServices final : OsServices {
  explicit WindowsServices(EventLoop& loop)
      : http(loop, AllowList::fromPattern(HostConfig::httpAllowPattern(build::SERVICE_ORIGIN)),
             httpUserAgent()),
        location(GeolocatorLocation::probe(loop)) {
    if (!location) spdlog::info("no location service on this system");
  }

  Win32Hotkeys hotkeys;
  RunKeyAutostart autostart{programPath()};
  WinHttpClient http;
  std::unique_ptr<GeolocatorLocation> location;
  Win32WakeSignals wake;

  OsWiring wiring() {
    return {
        nullptr, hotkeys, autostart, http, location.get(), OS_KIND, &WindowsOrigins::is_app_origin,
        &wake};
  }
};

}  // namespace

std::unique_ptr<CoreRuntime> startCore(HostParts parts) {
  EventLoop& loop = parts.loop;
  return wireCoreOn(std::move(parts), std::make_unique<WindowsServices>(loop));
}

}  // namespace orvalia::host
