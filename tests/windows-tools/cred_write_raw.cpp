// Test tool: writes a generic credential with an arbitrary blob (given in hex, may have an odd
// length or hold unpaired surrogates), as another program could, for the bad-data cases.
// Usage: orvalia-cred-write-raw <target name> <blob hex>. Exit 0 when written.
#include <windows.h>
// after windows.h
#include <wincred.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvalia-cred-write-raw <target name> <blob hex>\n");
    return 2;
  }
  const std::wstring hex = argv[2];
  if (hex.size() % 2 != 0) {
    std::fprintf(stderr, "the blob needs two hex digits a byte\n");
    return 2;
  }
  std::vector<BYTE> blob;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    blob.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = argv[1];
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) {
    std::fprintf(stderr, "CredWriteW failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
