#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/async/Task.h"
#include "host/common/HostConfig.h"
#include "host/common/SecretStore.h"
#include "host/common/SecretString.h"

namespace orvalia::host {

// The device token in the credential store under one fixed identity. Holds no state between
// calls: every operation opens the credential anew.
class TokenVault {
 public:
  static constexpr const char* SERVICE_NAME = HostConfig::CREDENTIAL_SERVICE;
  static constexpr const char* USER_NAME = "device-token";
  static constexpr const char* TARGET_ALIAS = "";
  static constexpr const char* COMMENT = "RED Orvalia token vault " ORVALIA_VERSION_TEXT;
  static constexpr const char* LABEL = "RED Orvalia device token";

  static constexpr std::size_t USER_LIMIT_BYTES = 513;
  static constexpr std::size_t TARGET_LIMIT_BYTES = 32767;
  static constexpr std::size_t TARGET_ALIAS_LIMIT_BYTES = 256;
  static constexpr std::size_t COMMENT_LIMIT_BYTES = 256;
  static constexpr std::size_t TOKEN_LIMIT_UTF16_BYTES = 2560;  // 1280 UTF-16 code units
  static constexpr std::size_t SECRET_LIMIT_BYTES = 2560;

  // The credential's identity as the limits see it.
  struct Record {
    std::string user;
    std::string target;
    std::string targetAlias;
    std::string comment;
  };

  explicit TokenVault(SecretStore& store) : store_(store) {}

  // "device-token.com.redorvalia.desktop".
  static std::string targetName();
  // The fixed record of this vault.
  static Record record();
  // Checks the record's limits in order (and, when given, the token's); throws HostError with the
  // too-long or invalid text of the first failed check.
  static void checkLimits(const Record& record, const std::string* token = nullptr);
  // The number of UTF-16 code units of a UTF-8 text (characters outside the BMP count two).
  static std::size_t utf16Units(const std::string& utf8);

  // The stored token, or nothing when none is stored.
  Task<std::optional<SecretString>> get();
  // Stores the token; an over-long token is refused and the stored one kept.
  Task<void> set(SecretString token);
  // Removes the token; succeeds when there is none.
  Task<void> clear();

 private:
  SecretStore& store_;
};

}  // namespace orvalia::host
