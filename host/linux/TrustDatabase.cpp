#include "host/linux/TrustDatabase.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvalia::host {

namespace {

// Where GnuTLS on Debian reads the system's trust (ca-certificates, update-ca-certificates).
constexpr const char* DISTRIBUTION_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Verifications run on the TLS library's threads; the parsed files are taken under the mutex.
struct TrustState {
  TrustState(std::string bundle, std::string extraFile)
      : systemBundle(std::move(bundle)), extraCaFile(std::move(extraFile)) {}
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;

  std::string systemBundle;
  std::string extraCaFile;
  std::mutex mutex;
  GTlsDatabase* system = nullptr;
  GTlsDatabase* extra = nullptr;
  bool systemFailureLogged = false;
  bool extraFailureLogged = false;

  ~TrustState() {
    if (system != nullptr) g_object_unref(system);
    if (extra != nullptr) g_object_unref(extra);
  }

  static GTlsDatabase* load(const std::string& file, bool& failureLogged) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(file.c_str(), &error);
    if (db == nullptr && !failureLogged) {
      spdlog::warn("CA file {} not usable: {}", file,
                   error != nullptr ? error->message : "unknown error");
      failureLogged = true;
    }
    g_clear_error(&error);
    return db;
  }

  // A reference to the parsed file, loaded now if needed; null when unusable.
  GTlsDatabase* take(GTlsDatabase*& slot, const std::string& file, bool& failureLogged) {
    std::lock_guard lock(mutex);
    if (slot == nullptr && !file.empty()) slot = load(file, failureLogged);
    return slot != nullptr ? static_cast<GTlsDatabase*>(g_object_ref(slot)) : nullptr;
  }
};

GTlsCertificateFlags verifyWith(GTlsDatabase* db, GTlsCertificate* chain, const gchar* purpose,
                                GSocketConnectable* identity, GTlsInteraction* interaction,
                                GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                GError** error) {
  const GTlsCertificateFlags result = g_tls_database_verify_chain(
      db, chain, purpose, identity, interaction, flags, cancellable, error);
  g_object_unref(db);
  return result;
}

}  // namespace

}  // namespace orvalia::host

// The GObject side: a GTlsDatabase whose verification asks the system bundle, then the extra CAs.
extern "C" {

typedef struct {
  GTlsDatabase parent;
  orvalia::host::TrustState* state;
} OrvaliaTrust;

typedef struct {
  GTlsDatabaseClass parent_class;
} OrvaliaTrustClass;

G_DEFINE_TYPE(OrvaliaTrust, orvalia_trust, G_TYPE_TLS_DATABASE)

static void orvalia_trust_init(OrvaliaTrust* self) {
  self->state = nullptr;
}

static void orvalia_trust_finalize(GObject* object) {
  delete reinterpret_cast<OrvaliaTrust*>(object)->state;
  G_OBJECT_CLASS(orvalia_trust_parent_class)->finalize(object);
}

static GTlsCertificateFlags orvalia_trust_verify_chain(GTlsDatabase* database,
                                                       GTlsCertificate* chain, const gchar* purpose,
                                                       GSocketConnectable* identity,
                                                       GTlsInteraction* interaction,
                                                       GTlsDatabaseVerifyFlags flags,
                                                       GCancellable* cancellable, GError** error) {
  auto* state = reinterpret_cast<OrvaliaTrust*>(database)->state;
  GTlsCertificateFlags result = G_TLS_CERTIFICATE_UNKNOWN_CA;
  if (GTlsDatabase* system =
          state->take(state->system, state->systemBundle, state->systemFailureLogged)) {
    result = orvalia::host::verifyWith(system, chain, purpose, identity, interaction, flags,
                                       cancellable, error);
    if (result == 0 || (error != nullptr && *error != nullptr)) return result;
  }
  // The extra CAs count only where the system's one complaint was the issuer.
  if (result != G_TLS_CERTIFICATE_UNKNOWN_CA) return result;
  if (GTlsDatabase* extra =
          state->take(state->extra, state->extraCaFile, state->extraFailureLogged)) {
    GError* extraError = nullptr;
    const GTlsCertificateFlags extraResult = orvalia::host::verifyWith(
        extra, chain, purpose, identity, interaction, flags, cancellable, &extraError);
    if (extraError == nullptr && extraResult == 0) return extraResult;
    g_clear_error(&extraError);
  }
  return result;
}

// Asked of a database while a chain is built; the bundle's answer, none otherwise.
static GTlsCertificate* orvalia_trust_lookup_issuer(GTlsDatabase* database,
                                                    GTlsCertificate* certificate,
                                                    GTlsInteraction* interaction,
                                                    GTlsDatabaseLookupFlags flags,
                                                    GCancellable* cancellable, GError** error) {
  auto* state = reinterpret_cast<OrvaliaTrust*>(database)->state;
  GTlsDatabase* system =
      state->take(state->system, state->systemBundle, state->systemFailureLogged);
  if (system == nullptr) return nullptr;
  GTlsCertificate* issuer = g_tls_database_lookup_certificate_issuer(
      system, certificate, interaction, flags, cancellable, error);
  g_object_unref(system);
  return issuer;
}

static GList* orvalia_trust_lookup_issued_by(GTlsDatabase*, GByteArray*, GTlsInteraction*,
                                             GTlsDatabaseLookupFlags, GCancellable*, GError**) {
  return nullptr;
}

static void orvalia_trust_class_init(OrvaliaTrustClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvalia_trust_finalize;
  GTlsDatabaseClass* db = G_TLS_DATABASE_CLASS(klass);
  db->verify_chain = orvalia_trust_verify_chain;
  db->lookup_certificate_issuer = orvalia_trust_lookup_issuer;
  db->lookup_certificates_issued_by = orvalia_trust_lookup_issued_by;
}

}  // extern "C"

namespace orvalia::host {

std::string TrustDatabase::systemBundle() {
  const char* file = std::getenv("SSL_CERT_FILE");
  return file != nullptr && *file != '\0' ? file : DISTRIBUTION_BUNDLE;
}

TrustDatabase::TrustDatabase(std::string systemBundle, std::string extraCaFile) {
  auto* trust = static_cast<OrvaliaTrust*>(g_object_new(orvalia_trust_get_type(), nullptr));
  trust->state = new TrustState(std::move(systemBundle), std::move(extraCaFile));
  database_ = G_TLS_DATABASE(trust);
  // A connection asks the default database before it is handed ours: this keeps the library's
  // own copy of the system store from being parsed.
  g_tls_backend_set_default_database(g_tls_backend_get_default(), database_);
}

TrustDatabase::~TrustDatabase() {
  GTlsBackend* backend = g_tls_backend_get_default();
  GTlsDatabase* current = g_tls_backend_get_default_database(backend);
  if (current == database_) g_tls_backend_set_default_database(backend, nullptr);
  if (current != nullptr) g_object_unref(current);
  release();
  g_object_unref(database_);
}

void TrustDatabase::release() {
  auto* state = reinterpret_cast<OrvaliaTrust*>(database_)->state;
  GTlsDatabase* system = nullptr;
  {
    std::lock_guard lock(state->mutex);
    system = std::exchange(state->system, nullptr);
  }
  if (system != nullptr) g_object_unref(system);
}

}  // namespace orvalia::host
