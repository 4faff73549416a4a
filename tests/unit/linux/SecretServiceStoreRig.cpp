#include <glib.h>

#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"
#include "tests/unit/host/VaultRig.h"
#include "tests/unit/linux/PrivateSession.h"

namespace orvalia::host {
namespace {

// Longer than the store's own bound on a call; reached only when the store never answers.
constexpr guint SETTLE_LIMIT_MS = 3 * SecretServiceStore::CALL_TIMEOUT_MS;

// gnome-keyring on a private session bus, reached through libsecret on the default main context
// as the program runs it.
class SecretServiceStoreRig final : public VaultRig {
 public:
  SecretStore& store() override { return *store_; }
  bool settle(const std::function<bool()>& done) override {
    bool limitReached = false;
    const guint limit = g_timeout_add(
        SETTLE_LIMIT_MS,
        [](gpointer reached) -> gboolean {
          *static_cast<bool*>(reached) = true;
          return G_SOURCE_REMOVE;
        },
        &limitReached);
    while (!done() && !limitReached) g_main_context_iteration(nullptr, TRUE);
    if (!limitReached) g_source_remove(limit);
    return done();
  }

 private:
  bool keyringUp_ = (test::usePrivateKeyring(), true);  // before the store looks for the bus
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
