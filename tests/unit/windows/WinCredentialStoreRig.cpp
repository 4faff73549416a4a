#include "host/windows/WinCredentialStore.h"
#include "tests/unit/host/VaultRig.h"

namespace orvalia::host {
namespace {

// The credential store of the Wine prefix; its calls are synchronous.
class WinCredentialStoreRig final : public VaultRig {
 public:
  SecretStore& store() override { return store_; }
  bool settle(const std::function<bool()>& done) override { return done(); }

 private:
  WinCredentialStore store_;
};

INSTANTIATE_TEST_SUITE_P(WinCredentialStore, SecretStoreContract,
                         testing::Values(VaultRealisation{
                             "WinCredentialStore",
                             [] { return std::make_unique<WinCredentialStoreRig>(); }}),
                         vaultName);

}  // namespace
}  // namespace orvalia::host
