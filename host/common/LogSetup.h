#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvalia::host {

// Rotation limit of the log file.
inline constexpr std::size_t LOG_FILE_LIMIT_BYTES = 40000;
inline constexpr std::size_t LOG_FILES_KEPT = 3;

// The level set in ORVALIA_LOG_LEVEL ("debug" shows the timing lines of the show and panic paths);
// Info when it is unset or names no level.
spdlog::level::level_enum requestedLogLevel();

// Gives the logger the requested level; with debug lines on, the times are UTC to the microsecond.
void applyRequestedLevel(spdlog::logger& logger);

// A log file opened by its native path (any characters on every OS), appended to; before a record
// would take it past limitBytes, "x.log" becomes "x.1.log" (and so on up to filesKept) and a new
// one starts. Throws HostError when it cannot be opened.
spdlog::sink_ptr openLogFile(const std::filesystem::path& file,
                             std::size_t limitBytes = LOG_FILE_LIMIT_BYTES,
                             std::size_t filesKept = LOG_FILES_KEPT);

// The default logger: the sinks given and the log file "<package>.log" in logDir, at the requested
// level. When the file cannot be opened, logs to the other sinks only and says so.
std::shared_ptr<spdlog::logger> installLogger(std::vector<spdlog::sink_ptr> sinks,
                                              const std::filesystem::path& logDir);

}  // namespace orvalia::host
