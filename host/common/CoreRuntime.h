#pragma once

#include <filesystem>
#include <memory>

#include "core/async/EventLoop.h"
#include "core/platform/Console.h"
#include "host/common/CommandDispatcher.h"
#include "host/common/HostEvents.h"
#include "host/common/PageChannel.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// What the shell has built by the time the event loop runs; all outlive the CoreRuntime.
struct HostParts {
  EventLoop& loop;
  CommandDispatcher& commands;
  HostEvents& events;
  WindowControl& window;
  PageChannel& page;
  Console& console;                 // the core's tagged lines, routed to the host log
  std::filesystem::path configDir;  // per-user config folder (settings record)
};

// The alert core wired to the OS services: platform, controller and page bridge. Created once when
// the shell is ready; init() of the controller starts at creation.
class CoreRuntime {
 public:
  virtual ~CoreRuntime() = default;
};

// Builds the OS services, the DesktopPlatform, the one AppController and the bridge, and starts
// init.
std::unique_ptr<CoreRuntime> startCore(HostParts parts);

}  // namespace orvalia::host
