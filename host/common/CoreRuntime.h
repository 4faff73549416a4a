#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/EventLoop.h"
#include "core/platform/Console.h"
#include "host/common/AutostartService.h"
#include "host/common/HostEvents.h"
#include "host/common/HotkeyService.h"
#include "host/common/HttpClient.h"
#include "host/common/LocationAccess.h"
#include "host/common/Notifier.h"
#include "host/common/PageChannel.h"
#include "host/common/ProcessArguments.h"
#include "host/common/TokenVault.h"
#include "host/common/WakeSignals.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// What the shell has built by the time the event loop runs; all outlive the CoreRuntime.
struct HostParts {
  EventLoop& loop;
  TokenVault& vault;
  HostEvents& events;
  WindowControl& window;
  PageChannel& page;
  Notifier& notifier;               // the shell's: on Windows it rides on the tray icon
  Console& console;                 // the core's tagged lines, routed to the host log
  std::filesystem::path configDir;  // per-user config folder (settings record)
  std::function<std::vector<std::string>()> arguments = currentProcessArguments;
};

// The services an OS realises for the core, in one object the runtime owns: built before the core,
// gone after it.
class OsServices {
 public:
  virtual ~OsServices() = default;
};

// What differs between the OSes in the core's wiring; the references point into services.
struct OsWiring {
  std::unique_ptr<OsServices> services;
  HotkeyService& hotkeys;
  AutostartService& autostart;
  HttpClient& http;
  LocationAccess* location;                             // null when the system has none
  std::string osKind;                                   // picks the core's texts for this OS
  std::function<bool(const std::string&)> isAppOrigin;  // pages the bridge answers
  WakeSignals* wake = nullptr;                          // resume and network changes, if told
};

// The alert core wired to the OS services: platform, controller and page bridge. Created once when
// the shell is ready; init() of the controller starts at creation.
class CoreRuntime {
 public:
  virtual ~CoreRuntime() = default;
};

// The DesktopPlatform, the one AppController and the bridge on the given services; starts init.
std::unique_ptr<CoreRuntime> wireCore(HostParts parts, OsWiring os);

// Wires the core on an OS's services, whose wiring() points into them and leaves services empty.
template <typename Services>
std::unique_ptr<CoreRuntime> wireCoreOn(HostParts parts, std::unique_ptr<Services> services) {
  OsWiring os = services->wiring();
  os.services = std::move(services);
  return wireCore(std::move(parts), std::move(os));
}

// Builds this OS's services and wires the core on them.
std::unique_ptr<CoreRuntime> startCore(HostParts parts);

// The user agent of the core's HTTP exchanges.
std::string httpUserAgent();

}  // namespace orvalia::host
