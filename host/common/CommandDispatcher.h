#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/async/Task.h"

namespace orvalia::host {

// The host command set (token_get, token_set, token_clear, launched_hidden): a command name and a
// JSON object of arguments; completes with JSON or fails with HostError carrying the English text.
class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  virtual Task<nlohmann::json> invoke(std::string command, nlohmann::json args) = 0;
};

}  // namespace orvalia::host
