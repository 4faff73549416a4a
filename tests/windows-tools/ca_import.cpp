// Test tool: trusts a CA certificate (PEM or DER file) for the current user by adding it to the
// CurrentUser "Root" store, so WinHTTP accepts the local test service. Wine adds it without the
// confirmation dialog Windows would show.
// Usage: orvalia-ca-import <certificate file>. Exit 0 when the certificate is in the store.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> derFromFile(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.find("-----BEGIN") == std::string::npos) return {bytes.begin(), bytes.end()};
  DWORD size = 0;
  if (!CryptStringToBinaryA(bytes.c_str(), static_cast<DWORD>(bytes.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(bytes.c_str(), static_cast<DWORD>(bytes.size()),
                            CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
    return {};
  der.resize(size);
  return der;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvalia-ca-import <certificate.pem|.der>\n");
    return 2;
  }
  std::vector<BYTE> der = derFromFile(argv[1]);
  if (der.empty()) {
    std::fprintf(stderr, "ca-import: no certificate in the file\n");
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "ca-import: CertOpenStore failed: %lu\n", GetLastError());
    return 1;
  }
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "ca-import: CertAddEncodedCertificateToStore failed: %lu\n", error);
    return 1;
  }
  std::printf("added to CurrentUser\\Root\n");
  return 0;
}
