#pragma once

#include <optional>
#include <string>

#include "core/async/Task.h"
#include "host/common/SecretString.h"

namespace orvalia::host {

// The OS credential store as the vault uses it: at most one secret per (service, user). Failures
// are HostError carrying the one-line rejection text.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, or nothing when no item exists.
  virtual Task<std::optional<SecretString>> read(std::string service, std::string user) = 0;
  // Stores the secret, replacing an existing item of the same identity.
  virtual Task<void> write(std::string service, std::string user, std::string label,
                           SecretString secret) = 0;
  // Removes the item; succeeds when there is none.
  virtual Task<void> remove(std::string service, std::string user) = 0;
};

}  // namespace orvalia::host
