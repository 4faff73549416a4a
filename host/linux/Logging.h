#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

namespace orvalia::host {

// Rotation limit of the log file.
inline constexpr std::size_t LOG_FILE_LIMIT_BYTES = 40000;
inline constexpr std::size_t LOG_FILES_KEPT = 3;

// $XDG_STATE_HOME/app.redorvalia.desktop/logs (~/.local/state when XDG_STATE_HOME is unset).
std::filesystem::path logDirectory();

// Info and above to standard output and to the rotating log file, as the default logger. When the
// file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
