#include "host/windows/Logging.h"

#include <windows.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "host/common/HostConfig.h"
#include "host/windows/RotatingLogFile.h"
#include "host/windows/UserFolders.h"

namespace orvalia::host {

namespace {

bool hasStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::filesystem::path logDirectory() {
  return localAppFolder() / "logs";
}

std::shared_ptr<spdlog::logger> setupLogging() {
  std::vector<spdlog::sink_ptr> sinks;
  if (hasStandardOutput()) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::string fileProblem;
  try {
    const auto dir = logDirectory();
    std::filesystem::create_directories(dir);
    sinks.push_back(
        std::make_shared<RotatingLogFile>(dir / (std::string(HostConfig::PACKAGE_NAME) + ".log"),
                                          LOG_FILE_LIMIT_BYTES, LOG_FILES_KEPT));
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
