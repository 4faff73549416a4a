#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "core/platform/Console.h"

namespace orvalia::host {

// The core's tagged lines in the host log: warn() at warning level, error() at error level.
class LogConsole final : public Console {
 public:
  explicit LogConsole(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

  void warn(const std::string& text, const std::optional<std::string>& detail = {}) override;
  void error(const std::string& text, const std::optional<std::string>& detail = {}) override;

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace orvalia::host
