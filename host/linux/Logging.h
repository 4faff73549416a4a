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

// The level set in ORVALIA_LOG_LEVEL ("debug" shows the timing lines of the show and panic paths);
// Info when it is unset or names no level.
spdlog::level::level_enum requestedLogLevel();

// Gives the logger the requested level; with debug lines on, the times are UTC to the microsecond.
void applyRequestedLevel(spdlog::logger& logger);

// Standard output and the rotating log file, as the default logger, at the requested level. When
// the file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
