#include <gtest/gtest.h>

#include <string>

#include "tests/unit/host/FakeSecretStore.h"
#include "tests/unit/host/VaultRig.h"

namespace orvalia::host {
namespace {

TEST_P(SecretStoreContract, NothingStoredReadsAsNothingAndRemovingSucceedsEveryTime) {
  EXPECT_EQ(read(SERVICE_A, USER_X), std::nullopt);
  remove(SERVICE_A, USER_X);
  remove(SERVICE_A, USER_X);
  write(SERVICE_A, USER_X, "t0ken");
  remove(SERVICE_A, USER_X);
  EXPECT_EQ(read(SERVICE_A, USER_X), std::nullopt);
  remove(SERVICE_A, USER_X);
}

TEST_P(SecretStoreContract, WhatIsWrittenReadsBackAndTheNextWriteReplacesIt) {
  const std::string cases[] = {
      "eyJhbGciOi.abc-123_XYZ",
      "",  // a secret, not "nothing stored"
      "\xC3\xB1"
      "and\xC3\xBA \xF0\x9F\x98\x80",
      std::string(1280, 'k'),
  };
  for (const auto& secret : cases) {
    SCOPED_TRACE(secret.size());
    write(SERVICE_A, USER_X, secret);
    EXPECT_EQ(read(SERVICE_A, USER_X), secret);
  }
}

TEST_P(SecretStoreContract, EachServiceAndUserIsAnItemOfItsOwn) {
  write(SERVICE_A, USER_X, "a-x");
  write(SERVICE_A, USER_Y, "a-y");
  write(SERVICE_B, USER_X, "b-x");
  EXPECT_EQ(read(SERVICE_A, USER_X), "a-x");
  EXPECT_EQ(read(SERVICE_A, USER_Y), "a-y");
  EXPECT_EQ(read(SERVICE_B, USER_X), "b-x");
  EXPECT_EQ(read(SERVICE_B, USER_Y), std::nullopt);

  remove(SERVICE_A, USER_X);
  EXPECT_EQ(read(SERVICE_A, USER_X), std::nullopt);
  EXPECT_EQ(read(SERVICE_A, USER_Y), "a-y");
  EXPECT_EQ(read(SERVICE_B, USER_X), "b-x");
}

// The unit tests' stand-in answers at once.
class FakeSecretStoreRig final : public VaultRig {
 public:
  SecretStore& store() override { return store_; }
  bool settle(const std::function<bool()>& done) override { return done(); }

 private:
  FakeSecretStore store_;
};

INSTANTIATE_TEST_SUITE_P(FakeSecretStore, SecretStoreContract,
                         testing::Values(VaultRealisation{
                             "FakeSecretStore",
                             [] { return std::make_unique<FakeSecretStoreRig>(); }}),
                         vaultName);

}  // namespace
}  // namespace orvalia::host
