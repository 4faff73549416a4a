#include "host/common/LogConsole.h"

namespace orvalia::host {

namespace {
std::string line(const std::string& text, const std::optional<std::string>& detail) {
  return detail ? text + " " + *detail : text;
}
}  // namespace

void LogConsole::warn(const std::string& text, const std::optional<std::string>& detail) {
  logger_->warn(line(text, detail));
}

void LogConsole::error(const std::string& text, const std::optional<std::string>& detail) {
  logger_->error(line(text, detail));
}

}  // namespace orvalia::host
