#include "host/linux/Logging.h"

#include <spdlog/sinks/stdout_sinks.h>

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
  return installLogger({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, logDirectory());
}

}  // namespace orvalia::host
