#include "host/linux/Logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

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
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  if (!fileProblem.empty()) logger->warn("no log file: {}", fileProblem);
  return logger;
}

}  // namespace orvalia::host
