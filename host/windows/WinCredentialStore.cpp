#include "host/windows/WinCredentialStore.h"

#include <windows.h>
// after windows.h
#include <wincred.h>

#include <cstring>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/TokenVault.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

constexpr DWORD NOT_FOUND = ERROR_NOT_FOUND;                     // 1168
constexpr DWORD NO_LOGON_SESSION = ERROR_NO_SUCH_LOGON_SESSION;  // 1312

std::wstring targetOf(const std::string& service, const std::string& user) {
  return widen(user + "." + service);
}

HostError storeError(DWORD code) {
  if (code == NOT_FOUND) return HostError("No matching entry found in secure storage");
  if (code == NO_LOGON_SESSION) {
    return HostError("Couldn't access platform secure storage: " + windowsErrorText(code));
  }
  return HostError("Platform secure storage failure: " + windowsErrorText(code));
}

// The store's record and its blob, zeroed before CredFree.
struct ReadRecord {
  PCREDENTIALW cred = nullptr;
  ~ReadRecord() {
    if (cred == nullptr) return;
    wipeBytes(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
  }
};

}  // namespace

WinCredentialStore::WinCredentialStore() = default;

Task<std::optional<SecretString>> WinCredentialStore::read(std::string service, std::string user) {
  const std::wstring target = targetOf(service, user);
  ReadRecord record;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &record.cred)) {
    const DWORD code = GetLastError();
    record.cred = nullptr;
    if (code == NOT_FOUND) return ready(std::optional<SecretString>());
    return failed<std::optional<SecretString>>(storeError(code));
  }
  const DWORD size = record.cred->CredentialBlobSize;
  if (size % 2 != 0) return failed<std::optional<SecretString>>(HostError(BAD_DATA));

  std::wstring units(size / 2, L'\0');
  if (size > 0) std::memcpy(units.data(), record.cred->CredentialBlob, size);
  std::string text;
  const bool valid = toUtf8(units, text);
  wipe(units);
  if (!valid) return failed<std::optional<SecretString>>(HostError(BAD_DATA));
  std::optional<SecretString> token(std::in_place, text.data(), text.size());
  wipe(text);
  return ready(std::move(token));
}

Task<void> WinCredentialStore::write(std::string service, std::string user, std::string /*label*/,
                                     SecretString secret) {
  const std::wstring target = targetOf(service, user);
  const std::wstring userName = widen(user);
  const std::wstring comment = widen(TokenVault::COMMENT);
  std::wstring units;
  if (!toUtf16(secret.view(), units)) return failed<void>(HostError("the token is not UTF-8 text"));
  wchar_t emptyAlias[] = L"";

  // The blob is the code units as they lie in memory: UTF-16LE on every Windows target.
  CREDENTIALW cred{};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(target.c_str());
  cred.Comment = const_cast<wchar_t*>(comment.c_str());
  cred.CredentialBlobSize = static_cast<DWORD>(units.size() * sizeof(wchar_t));
  cred.CredentialBlob = units.empty() ? nullptr : reinterpret_cast<BYTE*>(units.data());
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.AttributeCount = 0;
  cred.Attributes = nullptr;
  cred.TargetAlias = emptyAlias;
  cred.UserName = const_cast<wchar_t*>(userName.c_str());
  const bool written = CredWriteW(&cred, 0) != FALSE;
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  wipe(units);
  if (!written) return failed<void>(storeError(code));
  return ready();
}

Task<void> WinCredentialStore::remove(std::string service, std::string user) {
  const std::wstring target = targetOf(service, user);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    if (code != NOT_FOUND) return failed<void>(storeError(code));
  }
  return ready();
}

}  // namespace orvalia::host
