#pragma once

#include "core/async/EventLoop.h"
#include "host/common/SecretStore.h"

namespace orvalia::host {

// The Secret Service through libsecret: asynchronous on the main context, each call bounded so a
// locked or absent store rejects instead of hanging.
class SecretServiceStore final : public SecretStore {
 public:
  static constexpr std::int64_t CALL_TIMEOUT_MS = 5000;

  explicit SecretServiceStore(EventLoop& loop) : loop_(loop) {}

  Task<std::optional<SecretString>> read(std::string service, std::string user) override;
  Task<void> write(std::string service, std::string user, std::string label,
                   SecretString secret) override;
  Task<void> remove(std::string service, std::string user) override;

 private:
  EventLoop& loop_;
};

}  // namespace orvalia::host
