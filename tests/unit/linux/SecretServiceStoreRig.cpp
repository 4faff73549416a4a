#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"
#include "tests/fakes/posix/LoopPump.h"
#include "tests/unit/host/VaultRig.h"
#include "tests/unit/linux/PrivateSession.h"

namespace orvalia::host {
namespace {

// Longer than the store's own bound on a call; reached only when the store never answers.
constexpr std::int64_t SETTLE_LIMIT_MS = 3 * SecretServiceStore::CALL_TIMEOUT_MS;

// gnome-keyring on a private session bus, reached through libsecret on the default main context
// as the program runs it.
class SecretServiceStoreRig final : public VaultRig {
 public:
  SecretStore& store() override { return *store_; }
  bool settle(const std::function<bool()>& done) override {
    return test::pumpUntil(done, SETTLE_LIMIT_MS);
  }

 private:
  [[maybe_unused]] bool keyringUp_ =
      (test::usePrivateKeyring(), true);  // before the store looks for the bus
  GlibLoop loop_;
  std::unique_ptr<SecretServiceStore> store_ = std::make_unique<SecretServiceStore>(loop_);
};

INSTANTIATE_TEST_SUITE_P(SecretServiceStore, SecretStoreContract,
                         testing::Values(VaultRealisation{
                             "SecretServiceStore",
                             [] { return std::make_unique<SecretServiceStoreRig>(); }}),
                         vaultName);

}  // namespace
}  // namespace orvalia::host
