#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "host/common/SecretStore.h"

namespace orvalia::host {

// A credential store under test and the means to let its calls finish.
class VaultRig {
 public:
  virtual ~VaultRig() = default;
  virtual SecretStore& store() = 0;
  // Lets the store work (runs its loop, if it has one) until done(); done()'s last answer.
  virtual bool settle(const std::function<bool()>& done) = 0;
};

struct VaultRealisation {
  std::string name;
  std::function<std::unique_ptr<VaultRig>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const VaultRealisation& realisation) {
  return out << realisation.name;
}

inline std::string vaultName(const testing::TestParamInfo<VaultRealisation>& info) {
  return info.param.name;
}

// The contract every SecretStore keeps, instantiated once per realisation
// (SecretStoreContractTest.cpp).
class SecretStoreContract : public testing::TestWithParam<VaultRealisation> {
 protected:
  // Identities of the suite's own, so the program's credential is never touched.
  static constexpr const char* SERVICE_A = "com.redorvalia.contract-a";
  static constexpr const char* SERVICE_B = "com.redorvalia.contract-b";
  static constexpr const char* USER_X = "user-x";
  static constexpr const char* USER_Y = "user-y";
  static constexpr const char* LABEL = "RED Orvalia contract item";

  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }

  template <class T>
  T finish(Task<T> task) {
    if (!rig->settle([&] { return task.done(); })) {
      throw std::runtime_error("the store never answered");
    }
    if constexpr (std::is_void_v<T>) {
      task.get();
    } else {
      return std::move(task.get());
    }
  }
  std::optional<std::string> read(const char* service, const char* user) {
    auto secret = finish(rig->store().read(service, user));
    if (!secret) return std::nullopt;
    return std::string(secret->view());
  }
  void write(const char* service, const char* user, const std::string& secret) {
    finish(rig->store().write(service, user, LABEL, SecretString(secret)));
  }
  void remove(const char* service, const char* user) { finish(rig->store().remove(service, user)); }
  void removeAll() {
    for (const char* service : {SERVICE_A, SERVICE_B}) {
      for (const char* user : {USER_X, USER_Y}) remove(service, user);
    }
  }

  std::unique_ptr<VaultRig> rig = GetParam().make();
};

}  // namespace orvalia::host
