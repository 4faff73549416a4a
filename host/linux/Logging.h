#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

#include "host/common/LogSetup.h"

namespace orvalia::host {

// $XDG_STATE_HOME/app.redorvalia.desktop/logs (~/.local/state when XDG_STATE_HOME is unset).
std::filesystem::path logDirectory();

// Standard output and the rotating log file, as the default logger, at the requested level. When
// the file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
