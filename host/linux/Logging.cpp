#include "host/linux/Logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "host/common/HostConfig.h"

namespace orvalia::host {

std::filesystem::path logDirectory() {
  std::filesystem::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state";
  }
  return state / HostConfig::APP_ID / "logs";
}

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

std::shared_ptr<spdlog::logger> setupLogging() {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  std::string fileProblem;
  try {
    const auto dir = logDirectory();
    std::filesystem::create_directories(dir);
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / (std::string(HostConfig::PACKAGE_NAME) + ".log")).string(), LOG_FILE_LIMIT_BYTES,
        LOG_FILES_KEPT));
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
