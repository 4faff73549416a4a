#pragma once

#include <gio/gio.h>

#include <string>

namespace orvalia::host {

// What the HTTP client trusts: the system's CA bundle and, when given, the CAs of one extra PEM
// file, as one GTlsDatabase shared by every connection (and made the process's default, so that
// no connection parses the system store a second time). The bundle is parsed at the first
// verification and let go by release(); an idle program holds no copy of it.
class TrustDatabase {
 public:
  // The system bundle: SSL_CERT_FILE when set, else the distribution's bundle.
  static std::string systemBundle();

  // extraCaFile: "" for none; read at the first verification that needs it, so it may appear
  // after start-up.
  TrustDatabase(std::string systemBundle, std::string extraCaFile);
  ~TrustDatabase();
  TrustDatabase(const TrustDatabase&) = delete;
  TrustDatabase& operator=(const TrustDatabase&) = delete;

  // Owned here; connections hold references of their own.
  GTlsDatabase* database() const { return database_; }
  // Drops the parsed bundle; the next verification parses it again. A verification running on
  // another thread keeps its own reference until it ends.
  void release();

 private:
  GTlsDatabase* database_;
};

}  // namespace orvalia::host
