#pragma once

#include "host/common/SecretStore.h"

namespace orvalia::host {

// The Windows credential store: one generic credential named "{user}.{service}". The calls are
// synchronous and the tasks come back settled: the vault's commands run to completion on the loop
// thread. Every copy of the token made here is overwritten with zeros before it is released.
class WinCredentialStore final : public SecretStore {
 public:
  static constexpr const char* BAD_DATA = "The stored device token is not valid UTF-16 text";

  WinCredentialStore();

  Task<std::optional<SecretString>> read(std::string service, std::string user) override;
  Task<void> write(std::string service, std::string user, std::string label,
                   SecretString secret) override;
  Task<void> remove(std::string service, std::string user) override;
};

}  // namespace orvalia::host
