// Test tool: reads a generic credential with CredReadW, independently of the program's code, and
// prints every field of the record as one JSON line (strings as UTF-8, the blob in hex;
// TargetAlias null when the pointer is absent). Prints null when there is no such credential
// and {"error": <code>} (exit 1) when the read fails otherwise.
// Usage: orvalia-cred-read <target name>
#include <windows.h>
// after windows.h
#include <wincred.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "host/windows/Utf16.h"

namespace {

nlohmann::json text(const wchar_t* value) {
  if (value == nullptr) return nullptr;
  return orvalia::host::narrow(value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvalia-cred-read <target name>\n");
    return 2;
  }
  PCREDENTIALW cred = nullptr;
  nlohmann::json line = nlohmann::json::object();
  if (!CredReadW(argv[1], CRED_TYPE_GENERIC, 0, &cred)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) {
      std::printf("null\n");
      return 0;
    }
    line["error"] = code;
    std::printf("%s\n", line.dump().c_str());
    return 1;
  }
  std::string hex;
  static const char* DIGITS = "0123456789abcdef";
  for (DWORD i = 0; i < cred->CredentialBlobSize; ++i) {
    hex += DIGITS[cred->CredentialBlob[i] >> 4];
    hex += DIGITS[cred->CredentialBlob[i] & 0xF];
  }
  line["Flags"] = cred->Flags;
  line["Type"] = cred->Type;
  line["TargetName"] = text(cred->TargetName);
  line["Comment"] = text(cred->Comment);
  line["CredentialBlobSize"] = cred->CredentialBlobSize;
  line["CredentialBlob"] = hex;
  line["Persist"] = cred->Persist;
  line["AttributeCount"] = cred->AttributeCount;
  line["TargetAlias"] = text(cred->TargetAlias);
  line["UserName"] = text(cred->UserName);
  CredFree(cred);
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
