#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/errors/Errors.h"
#include "host/common/SecretStore.h"

namespace orvalia::host {

// In-memory credential store; counts reads and writes and can be made to fail every call.
class FakeSecretStore final : public SecretStore {
 public:
  Task<std::optional<SecretString>> read(std::string service, std::string user) override {
    ++reads;
    if (failure) return failed<std::optional<SecretString>>(HostError(*failure));
    auto it = items.find(service + "/" + user);
    if (it == items.end()) return ready(std::optional<SecretString>());
    return ready(std::optional<SecretString>(SecretString(it->second)));
  }
  Task<void> write(std::string service, std::string user, std::string label,
                   SecretString secret) override {
    if (failure) return failed<void>(HostError(*failure));
    ++writes;
    lastLabel = label;
    items[service + "/" + user] = secret.view();
    return ready();
  }
  Task<void> remove(std::string service, std::string user) override {
    if (failure) return failed<void>(HostError(*failure));
    items.erase(service + "/" + user);
    return ready();
  }

  std::map<std::string, std::string> items;  // "service/user" -> secret
  int reads = 0;
  int writes = 0;
  std::string lastLabel;
  std::optional<std::string> failure;
};

}  // namespace orvalia::host
