#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/common/CommandDispatcher.h"
#include "host/common/TokenVault.h"

namespace orvalia::host {

// Whether one argument of the list is exactly "--hidden".
bool launched_hidden(const std::vector<std::string>& arguments);

// The four host commands over the vault and the process's arguments as they are at call time.
class HostCommands final : public CommandDispatcher {
 public:
  using ArgumentSource = std::function<std::vector<std::string>()>;

  HostCommands(TokenVault& vault, ArgumentSource processArguments)
      : vault_(vault), processArguments_(std::move(processArguments)) {}

  Task<nlohmann::json> invoke(std::string command, nlohmann::json args) override;

 private:
  Task<nlohmann::json> tokenGet();
  Task<nlohmann::json> tokenSet(SecretString token);
  Task<nlohmann::json> tokenClear();

  TokenVault& vault_;
  ArgumentSource processArguments_;
};

}  // namespace orvalia::host
