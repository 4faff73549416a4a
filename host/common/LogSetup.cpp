#include "host/common/LogSetup.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"

namespace orvalia::host {

spdlog::level::level_enum requestedLogLevel() {
  const char* name = std::getenv("ORVALIA_LOG_LEVEL");
  if (name == nullptr) return spdlog::level::info;
  const auto level = spdlog::level::from_str(name);
  // from_str answers "off" for a name it does not know: silence is never asked for this way.
  return level == spdlog::level::off ? spdlog::level::info : level;
}

void applyRequestedLevel(spdlog::logger& logger) {
  const auto level = requestedLogLevel();
  logger.set_level(level);
  if (level <= spdlog::level::debug) {
    logger.set_pattern("[%Y-%m-%d %H:%M:%S.%f UTC] [%n] [%l] %v", spdlog::pattern_time_type::utc);
  }
}

spdlog::sink_ptr openLogFile(const std::filesystem::path& file, std::size_t limitBytes,
                             std::size_t filesKept) {
  try {
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(spdlog::filename_t(file.native()),
                                                                  limitBytes, filesKept);
  } catch (const spdlog::spdlog_ex& e) {
    throw HostError(std::string("cannot open the log file: ") + e.what());
  }
}

std::shared_ptr<spdlog::logger> installLogger(std::vector<spdlog::sink_ptr> sinks,
                                              const std::filesystem::path& logDir) {
  std::string fileProblem;
  try {
    std::filesystem::create_directories(logDir);
    sinks.push_back(openLogFile(logDir / (std::string(HostConfig::PACKAGE_NAME) + ".log")));
  } catch (const std::exception& e) {
    fileProblem = e.what();
  }
  auto logger =
      std::make_shared<spdlog::logger>(HostConfig::PACKAGE_NAME, sinks.begin(), sinks.end());
  applyRequestedLevel(*logger);
  logger->flush_on(std::min(logger->level(), spdlog::level::info));
  spdlog::set_default_logger(logger);
  if (!fileProblem.empty()) logger->warn("no log file: {}", fileProblem);
  return logger;
}

}  // namespace orvalia::host
