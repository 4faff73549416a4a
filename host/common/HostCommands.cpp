#include "host/common/HostCommands.h"

#include <algorithm>

#include "core/errors/Errors.h"

namespace orvalia::host {

bool launched_hidden(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a == HostConfig::HIDDEN_ARGUMENT; });
}

// Not a coroutine: the arguments are decoded before anything runs, and a rejection leaves the store
// untouched.
Task<nlohmann::json> HostCommands::invoke(std::string command, nlohmann::json args) {
  if (!args.is_object() && !args.is_null()) {
    return failed<nlohmann::json>(
        HostError("arguments of host command '" + command + "' must be a JSON object"));
  }
  if (command == "token_get") return tokenGet();
  if (command == "token_clear") return tokenClear();
  if (command == "launched_hidden")
    return ready(nlohmann::json(launched_hidden(processArguments_())));
  if (command == "token_set") {
    if (!args.is_object() || !args.contains("token")) {
      return failed<nlohmann::json>(
          HostError("host command 'token_set' is missing the argument 'token'"));
    }
    auto& token = args["token"];
    if (!token.is_string()) {
      return failed<nlohmann::json>(
          HostError("argument 'token' of host command 'token_set' must be a string"));
    }
    SecretString secret(std::move(token.get_ref<std::string&>()));
    wipe(token.get_ref<std::string&>());
    return tokenSet(std::move(secret));
  }
  return failed<nlohmann::json>(HostError("unknown host command '" + command + "'"));
}

Task<nlohmann::json> HostCommands::tokenGet() {
  auto token = co_await vault_.get();
  if (!token) co_return nullptr;
  co_return nlohmann::json(token->view());
}

Task<nlohmann::json> HostCommands::tokenSet(SecretString token) {
  co_await vault_.set(std::move(token));
  co_return nullptr;
}

Task<nlohmann::json> HostCommands::tokenClear() {
  co_await vault_.clear();
  co_return nullptr;
}

}  // namespace orvalia::host
