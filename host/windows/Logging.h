#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

#include "host/common/LogSetup.h"

namespace orvalia::host {

// The rotating log file, and standard output when the program was given one (a windowed program
// has none unless its caller redirects it), as the default logger at the requested level. When the
// file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
