#pragma once

#include <memory>

#include "core/async/EventLoop.h"
#include "host/common/SecretStore.h"

namespace orvalia::host {

// The Secret Service through libsecret: asynchronous on the main context, each call bounded so a
// locked or absent store rejects instead of hanging. The connection to the service and its
// encrypted session are set up when the store is made, so a read (the panic path) is only the
// search and the secret's transfer.
class SecretServiceStore final : public SecretStore {
 public:
  static constexpr std::int64_t CALL_TIMEOUT_MS = 5000;

  explicit SecretServiceStore(EventLoop& loop);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  Task<std::optional<SecretString>> read(std::string service, std::string user) override;
  Task<void> write(std::string service, std::string user, std::string label,
                   SecretString secret) override;
  Task<void> remove(std::string service, std::string user) override;

 private:
  struct Connection;
  EventLoop& loop_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace orvalia::host
