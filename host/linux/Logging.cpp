#include "host/linux/Logging.h"

#include <spdlog/sinks/stdout_sinks.h>

#include "host/common/UserFolders.h"

namespace orvalia::host {

std::shared_ptr<spdlog::logger> setupLogging() {
  return installLogger({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, logFolder());
}

}  // namespace orvalia::host
