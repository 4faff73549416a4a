#include "host/common/TokenVault.h"

#include <spdlog/spdlog.h>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
void tooLong(const std::string& attribute, std::size_t limit) {
  throw HostError("Attribute '" + attribute + "' is longer than platform limit of " +
                  std::to_string(limit) + " chars");
}
}  // namespace

std::string TokenVault::targetName() {
  return std::string(USER_NAME) + "." + SERVICE_NAME;
}

TokenVault::Record TokenVault::record() {
  return Record{USER_NAME, targetName(), TARGET_ALIAS, COMMENT};
}

std::size_t TokenVault::utf16Units(const std::string& utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

void TokenVault::checkLimits(const Record& record, const std::string* token) {
  if (record.user.size() > USER_LIMIT_BYTES) tooLong("user", USER_LIMIT_BYTES);
  if (record.target.empty()) throw HostError("Attribute target is invalid: cannot be empty");
  if (record.target.size() > TARGET_LIMIT_BYTES) tooLong("target", TARGET_LIMIT_BYTES);
  if (record.targetAlias.size() > TARGET_ALIAS_LIMIT_BYTES) {
    tooLong("target alias", TARGET_ALIAS_LIMIT_BYTES);
  }
  if (record.comment.size() > COMMENT_LIMIT_BYTES) tooLong("comment", COMMENT_LIMIT_BYTES);
  if (token == nullptr) return;
  const std::size_t blobBytes = 2 * utf16Units(*token);
  if (blobBytes > TOKEN_LIMIT_UTF16_BYTES) {
    tooLong("password encoded as UTF-16", TOKEN_LIMIT_UTF16_BYTES);
  }
  if (blobBytes > SECRET_LIMIT_BYTES) tooLong("secret", SECRET_LIMIT_BYTES);
}

Task<std::optional<SecretString>> TokenVault::get() {
  spdlog::debug("token vault: read {}", targetName());
  checkLimits(record());
  co_return co_await store_.read(SERVICE_NAME, USER_NAME);
}

Task<void> TokenVault::set(SecretString token) {
  spdlog::debug("token vault: write {}", targetName());
  checkLimits(record(), &token.view());
  co_await store_.write(SERVICE_NAME, USER_NAME, LABEL, std::move(token));
}

Task<void> TokenVault::clear() {
  spdlog::debug("token vault: delete {}", targetName());
  checkLimits(record());
  co_await store_.remove(SERVICE_NAME, USER_NAME);
}

}  // namespace orvalia::host
