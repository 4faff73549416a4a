#include "host/linux/DBusNotifier.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* DESKTOP_ENTRY = "app.redorvalia.desktop";
constexpr guint32 REPLACES_NONE = 0;
constexpr gint32 SERVER_DEFAULT_EXPIRY_MS = -1;
constexpr int BUS_DEFAULT_TIMEOUT_MS = -1;

std::string messageOf(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

// The text as written, for a server that reads the body as markup. Quotes need no escape outside
// attributes, and not every server knows &apos;.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Servers take an icon file as a file URI; a theme name would find nothing outside an install.
std::string fileUri(const std::string& file) {
  if (file.empty()) return "";
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

struct DBusNotifier::Shared {
  bool noServerLogged = false;

  void serverAnswered(bool answered, const GError* error) {
    if (answered) {
      noServerLogged = false;
    } else if (!noServerLogged) {
      spdlog::info("no desktop notification server answers ({}); notifications are not shown",
                   messageOf(error));
      noServerLogged = true;
    }
  }
};

// One call in flight, freed by its answer, which GIO always delivers (also after a cancel).
template <class T>
struct DBusNotifier::Call {
  Resolver<T> resolver;
  std::shared_ptr<Shared> shared;
};

DBusNotifier::DBusNotifier(std::string appName, const std::string& iconFile)
    : appName_(std::move(appName)),
      iconUri_(fileUri(iconFile)),
      shared_(std::make_shared<Shared>()) {}

DBusNotifier::~DBusNotifier() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ != nullptr) {
    // A notification asked for just before the end still leaves for the server.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

GDBusConnection* DBusNotifier::bus() {
  if (bus_ == nullptr) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      shared_->serverAnswered(false, error);
      g_clear_error(&error);
    }
  }
  return bus_;
}

Task<bool> DBusNotifier::permitted() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return ready(false);
  auto [task, resolver] = makePromise<bool>();
  g_dbus_connection_call(
      connection, SERVER_NAME, SERVER_PATH, SERVER_NAME, "GetServerInformation", nullptr,
      G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, BUS_DEFAULT_TIMEOUT_MS, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call<bool>> call(static_cast<Call<bool>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the notifier is gone: the task fails as abandoned
        }
        call->shared->serverAnswered(reply != nullptr, error);
        g_clear_error(&error);
        if (reply != nullptr) g_variant_unref(reply);
        call->resolver.resolve(reply != nullptr);
      },
      new Call<bool>{resolver, shared_});
  return std::move(task);
}

Task<bool> DBusNotifier::requestPermission() {
  return permitted();
}

Task<bool> DBusNotifier::readsBodyMarkup() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return ready(false);
  auto [task, resolver] = makePromise<bool>();
  g_dbus_connection_call(
      connection, SERVER_NAME, SERVER_PATH, SERVER_NAME, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, BUS_DEFAULT_TIMEOUT_MS, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call<bool>> call(static_cast<Call<bool>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the notifier is gone: the task fails as abandoned
        }
        g_clear_error(&error);
        // Without an answer, escaping is the safe guess: a markup reader shows the text as written.
        bool markup = reply == nullptr;
        if (reply != nullptr) {
          GVariantIter* capabilities = nullptr;
          const gchar* capability = nullptr;
          g_variant_get(reply, "(as)", &capabilities);
          while (g_variant_iter_next(capabilities, "&s", &capability)) {
            if (g_strcmp0(capability, "body-markup") == 0) markup = true;
          }
          g_variant_iter_free(capabilities);
          g_variant_unref(reply);
        }
        call->resolver.resolve(markup);
      },
      new Call<bool>{resolver, shared_});
  return std::move(task);
}

Task<void> DBusNotifier::show(std::string title, std::string body) {
  // Asked for every notification: the server behind the name may have changed since the last.
  const bool markup = co_await readsBodyMarkup();
  // Decided before the co_await: a conditional's temporaries inside one are destroyed twice by GCC.
  std::string shown = markup ? escapeMarkup(body) : std::move(body);
  co_await notify(std::move(title), std::move(shown));
}

Task<void> DBusNotifier::notify(std::string title, std::string body) {
  GDBusConnection* connection = bus();
  if (connection == nullptr) {
    return failed<void>(HostError("notification not shown: there is no session bus"));
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(DESKTOP_ENTRY));
  if (!iconUri_.empty()) {
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(iconUri_.c_str()));
  }
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", appName_.c_str(), REPLACES_NONE, iconUri_.c_str(),
                    title.c_str(), body.c_str(), nullptr, &hints, SERVER_DEFAULT_EXPIRY_MS);

  auto [task, resolver] = makePromise<void>();
  g_dbus_connection_call(
      connection, SERVER_NAME, SERVER_PATH, SERVER_NAME, "Notify", args, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, BUS_DEFAULT_TIMEOUT_MS, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          const std::string why = messageOf(error);
          g_clear_error(&error);
          if (!cancelled) call->resolver.reject(HostError("notification not shown: " + why));
          return;
        }
        g_variant_unref(reply);
        call->resolver.resolve();
      },
      new Call<void>{resolver, shared_});
  return std::move(task);
}

}  // namespace orvalia::host
