#pragma once

#include <memory>

#include "host/common/CoreRuntime.h"
#include "host/common/Notifier.h"

namespace orvalia::host {

// startCore for Windows, whose notifications ride on the tray icon the shell has built: the
// shell hands that notifier in. notifier outlives the runtime.
std::unique_ptr<CoreRuntime> startWindowsCore(HostParts parts, Notifier& notifier);

}  // namespace orvalia::host
