#include "host/windows/Logging.h"

#include <windows.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <vector>

#include "host/common/UserFolders.h"

namespace orvalia::host {

namespace {

bool hasStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::shared_ptr<spdlog::logger> setupLogging() {
  std::vector<spdlog::sink_ptr> sinks;
  if (hasStandardOutput()) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  return installLogger(std::move(sinks), logFolder());
}

}  // namespace orvalia::host
