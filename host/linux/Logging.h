#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

#include "host/common/LogSetup.h"

namespace orvalia::host {

// Standard output and the rotating log file, as the default logger, at the requested level. When
// the file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
