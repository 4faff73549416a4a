#include "host/linux/SecretServiceStore.h"

// The D-Bus path calls (search for paths, secret of a path) carry libsecret's "subject to change"
// label; they have stayed the same since libsecret 0.16.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include <functional>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

const SecretSchema* tokenSchema() {
  // Items written by other tools under the same attributes are found too (no schema-name match).
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.redorvalia.desktop.DeviceToken";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "username";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

const std::string NO_ACCESS = "Couldn't access platform secure storage: ";
const std::string FAILURE = "Platform secure storage failure: ";

HostError storeError(const GError* error) {
  const bool noAccess = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                        (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  return HostError((noAccess ? NO_ACCESS : FAILURE) + error->message);
}

// One call in flight: completes the task from libsecret's callback or from the guard timer,
// whichever comes first; freed by the callback, which GIO always runs (also after a cancel).
template <class T>
struct Call {
  Call(EventLoop& loop, Resolver<T> resolver) : loop(loop), resolver(std::move(resolver)) {
    timer = loop.after(SecretServiceStore::CALL_TIMEOUT_MS, [this] {
      this->resolver.reject(HostError(NO_ACCESS + "the secret service did not answer within " +
                                      std::to_string(SecretServiceStore::CALL_TIMEOUT_MS) + " ms"));
      g_cancellable_cancel(cancellable);
    });
  }
  ~Call() {
    loop.cancel(timer);
    g_object_unref(cancellable);
  }
  EventLoop& loop;
  Resolver<T> resolver;
  GCancellable* cancellable = g_cancellable_new();
  TimerId timer = 0;
};

// Searching with unlock: a locked collection either gets unlocked or leaves its item locked,
// which is reported as a rejection, never as "nothing stored".
GList* finishSearch(GAsyncResult* result, GError** error) {
  return secret_service_search_finish(nullptr, result, error);
}

struct ItemList {
  GList* items;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

const char* LOCKED = "the keyring holding the device token is locked";

using ReadCall = Call<std::optional<SecretString>>;

// Takes the value (may be null).
void resolveWithSecret(ReadCall& call, SecretValue* value) {
  spdlog::debug("secret service: secret read");
  if (value == nullptr) {
    call.resolver.reject(HostError(FAILURE + "the stored item has no secret"));
    return;
  }
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  if (!g_utf8_validate(bytes, static_cast<gssize>(size), nullptr)) {
    call.resolver.reject(HostError("The stored device token is not valid UTF-8 text"));
  } else {
    call.resolver.resolve(std::optional<SecretString>(SecretString(bytes, size)));
  }
  secret_value_unref(value);  // libsecret keeps secrets in memory it zeroes on release
}

void onRead(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadCall> call(static_cast<ReadCall*>(data));
  GError* error = nullptr;
  ItemList found{finishSearch(result, &error)};
  if (error != nullptr) {
    call->resolver.reject(storeError(error));
    g_error_free(error);
    return;
  }
  if (found.items == nullptr) {
    call->resolver.resolve(std::nullopt);
    return;
  }
  auto* item = static_cast<SecretItem*>(found.items->data);
  if (secret_item_get_locked(item)) {
    call->resolver.reject(HostError(NO_ACCESS + LOCKED));
    return;
  }
  resolveWithSecret(*call, secret_item_get_secret(item));
}

void onDeleted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
  GError* error = nullptr;
  if (!secret_item_delete_finish(SECRET_ITEM(source), result, &error)) {
    call->resolver.reject(error != nullptr ? storeError(error)
                                           : HostError(FAILURE + "the item was not deleted"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  call->resolver.resolve();
}

void onRemoveSearch(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call<void>*>(data);
  GError* error = nullptr;
  ItemList found{finishSearch(result, &error)};
  if (error != nullptr || found.items == nullptr ||
      secret_item_get_locked(static_cast<SecretItem*>(found.items->data))) {
    if (error != nullptr) {
      call->resolver.reject(storeError(error));
      g_error_free(error);
    } else if (found.items != nullptr) {
      call->resolver.reject(HostError(NO_ACCESS + LOCKED));
    } else {
      call->resolver.resolve();  // nothing stored
    }
    delete call;
    return;
  }
  // Every item of this identity goes, so a token written twice by other tools is gone too.
  for (GList* next = found.items->next; next != nullptr; next = next->next) {
    secret_item_delete(static_cast<SecretItem*>(next->data), nullptr, nullptr, nullptr);
  }
  secret_item_delete(static_cast<SecretItem*>(found.items->data), call->cancellable, onDeleted,
                     call);
}

GHashTable* identity(const std::string& service, const std::string& user) {
  return secret_attributes_build(tokenSchema(), "service", service.c_str(), "username",
                                 user.c_str(), nullptr);
}

constexpr auto SEARCH_FLAGS =
    static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);

void onWrite(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
  GError* error = nullptr;
  if (!secret_password_store_finish(result, &error)) {
    call->resolver.reject(error != nullptr ? storeError(error)
                                           : HostError(FAILURE + "the item was not stored"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  call->resolver.resolve();
}

}  // namespace

struct SecretServiceStore::Connection {
  SecretService* service = nullptr;  // with its session open
  ~Connection() { g_clear_object(&service); }
};

SecretServiceStore::SecretServiceStore(EventLoop& loop)
    : loop_(loop), connection_(std::make_shared<Connection>()) {
  // The D-Bus connection and the session's key exchange, once, before anyone waits for a read.
  secret_service_get(
      SECRET_SERVICE_OPEN_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Connection>> owner(
            static_cast<std::weak_ptr<Connection>*>(data));
        GError* error = nullptr;
        SecretService* service = secret_service_get_finish(result, &error);
        if (error != nullptr) {
          spdlog::debug("secret service: not reachable yet: {}", error->message);
          g_error_free(error);
        }
        auto connection = owner->lock();
        if (service == nullptr) return;
        if (!connection) {
          g_object_unref(service);
          return;
        }
        spdlog::debug("secret service: session open");
        connection->service = service;
      },
      new std::weak_ptr<Connection>(connection_));
}

SecretServiceStore::~SecretServiceStore() = default;

namespace {

// A read on the open session: the item's path, then its secret; two round trips. A locked item
// goes the long way (search with unlock), which reports it as a rejection; so does a read whose
// session failed (the service restarted, say), and later reads go that way too.
struct QuickRead {
  std::unique_ptr<ReadCall> call;
  SecretService* service;
  GHashTable* attributes;
  std::function<void()> dropSession;
  ~QuickRead() {
    g_object_unref(service);
    g_hash_table_unref(attributes);
  }
};

void readTheLongWay(std::unique_ptr<QuickRead> read) {
  ReadCall* call = read->call.release();
  secret_service_search(nullptr, tokenSchema(), read->attributes, SEARCH_FLAGS, call->cancellable,
                        onRead, call);
}

// Takes the error. A cancelled read is over: its guard timer has answered already.
void retryTheLongWay(std::unique_ptr<QuickRead> read, GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    read->call->resolver.reject(storeError(error));
  } else {
    spdlog::debug("secret service: read on the session failed ({}); searching anew",
                  error->message);
    read->dropSession();
    readTheLongWay(std::move(read));
  }
  g_error_free(error);
}

// GetSecrets is called here rather than through secret_service_get_secret_for_dbus_path, whose
// finish never frees the reply in libsecret 0.20 (the encrypted secret with it): 1 to 3 KB kept
// for every read, for as long as the program runs.
void onQuickSecret(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QuickRead> read(static_cast<QuickRead*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (error != nullptr) {
    retryTheLongWay(std::move(read), error);
    return;
  }
  GVariantIter* secrets = nullptr;
  GVariant* encoded = nullptr;
  g_variant_get(reply, "(a{o(oayays)})", &secrets);
  if (!g_variant_iter_next(secrets, "{&o@(oayays)}", nullptr, &encoded)) {
    // Locked between the search and this call: the long way reports it.
    g_variant_iter_free(secrets);
    g_variant_unref(reply);
    readTheLongWay(std::move(read));
    return;
  }
  SecretValue* value = secret_service_decode_dbus_secret(read->service, encoded);
  g_variant_unref(encoded);
  g_variant_iter_free(secrets);
  g_variant_unref(reply);
  resolveWithSecret(*read->call, value);
}

// Takes the item's path; on the session opened at construction.
void readSecret(std::unique_ptr<QuickRead> read, const gchar* itemPath) {
  const gchar* session = secret_service_get_session_dbus_path(read->service);
  if (session == nullptr) {
    readTheLongWay(std::move(read));
    return;
  }
  SecretService* service = read->service;
  GCancellable* cancellable = read->call->cancellable;
  g_dbus_proxy_call(G_DBUS_PROXY(service), "GetSecrets",
                    g_variant_new("(@aoo)", g_variant_new_objv(&itemPath, 1), session),
                    G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, onQuickSecret,
                    read.release());
}

void onQuickPaths(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QuickRead> read(static_cast<QuickRead*>(data));
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_finish(SECRET_SERVICE(source), result, &unlocked, &locked,
                                              &error);
  spdlog::debug("secret service: search answered");
  const bool anyUnlocked = unlocked != nullptr && unlocked[0] != nullptr;
  const bool anyLocked = locked != nullptr && locked[0] != nullptr;
  if (error != nullptr) {
    retryTheLongWay(std::move(read), error);
  } else if (anyUnlocked) {
    readSecret(std::move(read), unlocked[0]);
  } else if (anyLocked) {
    readTheLongWay(std::move(read));
  } else {
    read->call->resolver.resolve(std::nullopt);
  }
  g_strfreev(unlocked);
  g_strfreev(locked);
}

}  // namespace

Task<std::optional<SecretString>> SecretServiceStore::read(std::string service, std::string user) {
  auto [task, resolver] = makePromise<std::optional<SecretString>>();
  auto* call = new ReadCall(loop_, resolver);
  GHashTable* attributes = identity(service, user);
  if (connection_->service != nullptr) {
    auto* quick = new QuickRead{std::unique_ptr<ReadCall>(call),
                                SECRET_SERVICE(g_object_ref(connection_->service)), attributes,
                                [weak = std::weak_ptr<Connection>(connection_)] {
                                  if (auto connection = weak.lock()) {
                                    g_clear_object(&connection->service);
                                  }
                                }};
    secret_service_search_for_dbus_paths(quick->service, tokenSchema(), attributes,
                                         call->cancellable, onQuickPaths, quick);
    return std::move(task);
  }
  secret_service_search(nullptr, tokenSchema(), attributes, SEARCH_FLAGS, call->cancellable, onRead,
                        call);
  g_hash_table_unref(attributes);
  return std::move(task);
}

Task<void> SecretServiceStore::write(std::string service, std::string user, std::string label,
                                     SecretString secret) {
  auto [task, resolver] = makePromise<void>();
  auto* call = new Call<void>(loop_, resolver);
  // secret_value_new copies into libsecret's zeroed-on-release memory; ours is wiped on return.
  SecretValue* value = secret_value_new(secret.view().data(),
                                        static_cast<gssize>(secret.view().size()), "text/plain");
  secret_password_store_binary(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                               call->cancellable, onWrite, call, "service", service.c_str(),
                               "username", user.c_str(), nullptr);
  secret_value_unref(value);
  return std::move(task);
}

Task<void> SecretServiceStore::remove(std::string service, std::string user) {
  auto [task, resolver] = makePromise<void>();
  auto* call = new Call<void>(loop_, resolver);
  GHashTable* attributes = identity(service, user);
  secret_service_search(nullptr, tokenSchema(), attributes, SEARCH_FLAGS, call->cancellable,
                        onRemoveSearch, call);
  g_hash_table_unref(attributes);
  return std::move(task);
}

}  // namespace orvalia::host
