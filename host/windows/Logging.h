#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

namespace orvalia::host {

// Rotation limit of the log file.
inline constexpr std::size_t LOG_FILE_LIMIT_BYTES = 40000;
inline constexpr std::size_t LOG_FILES_KEPT = 3;

// %LOCALAPPDATA%\app.redorvalia.desktop\logs.
std::filesystem::path logDirectory();

// Info and above to the rotating log file, and to standard output when the program was given one
// (a windowed program has none unless its caller redirects it), as the default logger. When the
// file cannot be opened, logs to standard output only and says so.
std::shared_ptr<spdlog::logger> setupLogging();

}  // namespace orvalia::host
