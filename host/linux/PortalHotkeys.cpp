#include "host/linux/PortalHotkeys.h"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/Accelerator.h"
#include "host/linux/KeyNames.h"

namespace orvalia::host {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* REQUEST_PATH_PREFIX = "/org/freedesktop/portal/desktop/request/";
constexpr const char* SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_IFACE = "org.freedesktop.portal.Request";
constexpr const char* SESSION_IFACE = "org.freedesktop.portal.Session";
constexpr const char* PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";
constexpr guint32 MIN_PORTAL_VERSION = 1;       // CreateSession, BindShortcuts and Activated
constexpr gint PORTAL_CALL_TIMEOUT_MS = 10000;  // the method replies; the user's answer comes later
// Request::Response codes.
constexpr guint32 RESPONSE_SUCCESS = 0;
constexpr guint32 RESPONSE_CANCELLED = 1;

// The session token names the desktop's record of this program's shortcuts (KDE keeps one
// component per token, with the triggers the user gave it), so it never changes between runs.
constexpr const char* SESSION_TOKEN = "redorvalia";
constexpr const char* SHORTCUT_ID_PREFIX = "panic_";
constexpr const char* SHORTCUT_DESCRIPTION = "Enviar una alerta de pánico";

constexpr const char* NO_PORTAL_TEXT =
    "El escritorio no ofrece atajos globales; el atajo de pánico no está disponible.";
constexpr const char* REFUSED_TEXT =
    "El atajo se rechazó en el diálogo del escritorio; el atajo de pánico no está disponible.";
constexpr const char* FAILED_TEXT =
    "El escritorio no pudo registrar el atajo; el atajo de pánico no está disponible.";

std::string otherTriggerText(const Accelerator& given, const Accelerator& chosen) {
  return "El escritorio asignó " + displayText(given) + " al atajo de pánico en lugar de " +
         displayText(chosen) + "; cámbialo en la configuración de atajos del escritorio.";
}

// A desktop keeps the trigger it first gave a shortcut id, whatever is asked later: each
// combination has an id of its own, so that a changed choice is a new shortcut to the desktop.
std::string shortcutIdFor(const Accelerator& accelerator) {
  std::string id = SHORTCUT_ID_PREFIX;
  for (char c : accelerator.canonical()) {
    if (c == '+') {
      id += '_';
    } else {
      id += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return id;
}

using ReplyHandler = std::function<void(GVariant* reply, const GError* error)>;
using SignalHandler = std::function<void(GVariant* parameters)>;

void onCallReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReplyHandler> handler(static_cast<ReplyHandler*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  (*handler)(reply, error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
}

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  (*static_cast<SignalHandler*>(data))(parameters);
}

void call(GDBusConnection* bus, GCancellable* cancellable, const std::string& path,
          const char* iface, const char* method, GVariant* args, const char* replyType,
          ReplyHandler handler) {
  g_dbus_connection_call(bus, PORTAL_NAME, path.c_str(), iface, method, args,
                         replyType == nullptr ? nullptr : G_VARIANT_TYPE(replyType),
                         G_DBUS_CALL_FLAGS_NONE, PORTAL_CALL_TIMEOUT_MS, cancellable, onCallReply,
                         new ReplyHandler(std::move(handler)));
}

// A method whose answer does not matter (closing a request or a session).
void callAndForget(GDBusConnection* bus, const std::string& path, const char* iface,
                   const char* method) {
  g_dbus_connection_call(bus, PORTAL_NAME, path.c_str(), iface, method, nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, PORTAL_CALL_TIMEOUT_MS, nullptr, nullptr,
                         nullptr);
}

guint subscribe(GDBusConnection* bus, const char* iface, const char* member,
                const std::string& path, const char* arg0, SignalHandler handler) {
  return g_dbus_connection_signal_subscribe(
      bus, PORTAL_NAME, iface, member, path.c_str(), arg0, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
      new SignalHandler(std::move(handler)),
      [](gpointer data) { delete static_cast<SignalHandler*>(data); });
}

GVariant* vardict(const std::map<std::string, std::string>& entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries) {
    g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
  }
  return g_variant_builder_end(&builder);
}

// A string entry of a vardict, also when the portal sends an object path for it.
std::optional<std::string> lookupText(GVariant* dict, const char* key) {
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return text;
}

// One registration: its own portal session holding the one shortcut.
struct Binding {
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string accelerator;  // canonical
  Accelerator chosen;
  std::string trigger;  // the chosen one as the portal writes it
  std::string shortcutId;
  std::function<void(HotkeyState)> onEvent;
  std::optional<Resolver<void>> pending;  // until the portal has answered
  std::string requestPath;                // the request being answered
  std::string sessionPath;
  bool bound = false;     // the portal sends its presses
  bool mismatch = false;  // ... but on another trigger than the chosen one
  guint responseSignal = 0;
  std::vector<guint> sessionSignals;

  explicit Binding(GDBusConnection* connection)
      : bus(G_DBUS_CONNECTION(g_object_ref(connection))) {}
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  ~Binding() {
    g_cancellable_cancel(cancellable);
    stopWaiting();
    for (guint id : sessionSignals) g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(cancellable);
    g_object_unref(bus);
  }

  void stopWaiting() {
    if (responseSignal != 0) g_dbus_connection_signal_unsubscribe(bus, responseSignal);
    responseSignal = 0;
  }

  // Gives the portal back what it holds for this registration.
  void close() {
    if (!requestPath.empty()) callAndForget(bus, requestPath, REQUEST_IFACE, "Close");
    if (!sessionPath.empty()) callAndForget(bus, sessionPath, SESSION_IFACE, "Close");
    requestPath.clear();
    sessionPath.clear();
  }
};

// Drops a binding from an idle callback: it may end inside one of its own signal handlers, whose
// data unsubscribing would free.
void retire(std::shared_ptr<Binding> binding) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        delete static_cast<std::shared_ptr<Binding>*>(data);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Binding>(std::move(binding)));
}

}  // namespace

struct PortalHotkeys::Impl : std::enable_shared_from_this<PortalHotkeys::Impl> {
  GDBusConnection* bus = nullptr;
  unsigned nextToken = 0;
  // By canonical accelerator. The sessions share one token, so there is one at a time.
  std::map<std::string, std::shared_ptr<Binding>> bindings;

  ~Impl() {
    for (auto& [key, binding] : bindings) binding->close();
    bindings.clear();
    if (bus != nullptr) g_object_unref(bus);
  }

  std::string newToken() { return "orvalia" + std::to_string(++nextToken); }

  // Where the portal puts the Request object of a call made with this handle_token, so its
  // Response can be subscribed to before the call (a fast portal may answer before the reply).
  std::string requestPathFor(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return REQUEST_PATH_PREFIX + sender + "/" + token;
  }

  // Runs `step` with the binding if it is still the registration for its accelerator.
  template <class F>
  auto guarded(const std::shared_ptr<Binding>& binding, F step) {
    return [self = weak_from_this(), weak = std::weak_ptr<Binding>(binding),
            step = std::move(step)](auto&&... args) {
      auto impl = self.lock();
      auto b = weak.lock();
      if (!impl || !b) return;
      auto it = impl->bindings.find(b->accelerator);
      if (it == impl->bindings.end() || it->second != b) return;
      step(*impl, b, std::forward<decltype(args)>(args)...);
    };
  }

  void fail(const std::shared_ptr<Binding>& binding, const char* text, const std::string& why) {
    spdlog::warn("desktop portal shortcut {} not bound: {}", binding->accelerator, why);
    binding->close();
    if (binding->pending) binding->pending->reject(ShortcutUnavailableError(text));
    binding->pending.reset();
    bindings.erase(binding->accelerator);
    retire(binding);
  }

  void start(const std::shared_ptr<Binding>& binding) {
    call(bus, binding->cancellable, PORTAL_PATH, PROPERTIES_IFACE, "Get",
         g_variant_new("(ss)", SHORTCUTS_IFACE, "version"), "(v)",
         guarded(binding, [](Impl& impl, const std::shared_ptr<Binding>& b, GVariant* reply,
                             const GError* error) {
           if (error != nullptr) {
             impl.fail(b, NO_PORTAL_TEXT,
                       std::string("no GlobalShortcuts portal: ") + error->message);
             return;
           }
           GVariant* value = nullptr;
           g_variant_get(reply, "(v)", &value);
           const guint32 version =
               g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
           g_variant_unref(value);
           if (version < MIN_PORTAL_VERSION) {
             impl.fail(b, NO_PORTAL_TEXT,
                       "GlobalShortcuts portal version " + std::to_string(version));
             return;
           }
           impl.createSession(b);
         }));
  }

  // Subscribes to the Response of the request at `path`, replacing an earlier subscription.
  void awaitResponse(const std::shared_ptr<Binding>& binding, const std::string& path,
                     void (Impl::*onResponse)(const std::shared_ptr<Binding>&, guint32,
                                              GVariant*)) {
    binding->stopWaiting();
    binding->requestPath = path;
    binding->responseSignal = subscribe(
        bus, REQUEST_IFACE, "Response", path, nullptr,
        guarded(binding,
                [onResponse](Impl& impl, const std::shared_ptr<Binding>& b, GVariant* parameters) {
                  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
                  guint32 code = 0;
                  GVariant* results = nullptr;
                  g_variant_get(parameters, "(u@a{sv})", &code, &results);
                  b->stopWaiting();
                  b->requestPath.clear();
                  (impl.*onResponse)(b, code, results);
                  g_variant_unref(results);
                }));
  }

  // A request's method reply: the handle the portal gave, which older portals did not derive
  // from handle_token.
  auto onRequestHandle(const std::shared_ptr<Binding>& binding, std::string expected,
                       void (Impl::*onResponse)(const std::shared_ptr<Binding>&, guint32,
                                                GVariant*)) {
    return guarded(binding, [onResponse, expected = std::move(expected)](
                                Impl& impl, const std::shared_ptr<Binding>& b, GVariant* reply,
                                const GError* error) {
      if (error != nullptr) {
        impl.fail(b, FAILED_TEXT, std::string("portal call failed: ") + error->message);
        return;
      }
      const gchar* handle = nullptr;
      g_variant_get(reply, "(&o)", &handle);
      // Still waiting for this request's answer (not for a later one's), under another path.
      if (b->responseSignal != 0 && b->requestPath == expected && expected != handle) {
        impl.awaitResponse(b, handle, onResponse);
      }
    });
  }

  void createSession(const std::shared_ptr<Binding>& binding) {
    const std::string token = newToken();
    const std::string request = requestPathFor(token);
    awaitResponse(binding, request, &Impl::sessionCreated);
    // Some desktops (KDE) register only the shortcuts named at the session's creation.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(SESSION_TOKEN));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList(*binding));
    call(bus, binding->cancellable, PORTAL_PATH, SHORTCUTS_IFACE, "CreateSession",
         g_variant_new("(@a{sv})", g_variant_builder_end(&options)), "(o)",
         onRequestHandle(binding, request, &Impl::sessionCreated));
  }

  void sessionCreated(const std::shared_ptr<Binding>& binding, guint32 code, GVariant* results) {
    if (code != RESPONSE_SUCCESS) {
      fail(binding, code == RESPONSE_CANCELLED ? REFUSED_TEXT : FAILED_TEXT,
           "CreateSession answered " + std::to_string(code));
      return;
    }
    auto session = lookupText(results, "session_handle");
    if (!session || !g_variant_is_object_path(session->c_str())) {
      fail(binding, FAILED_TEXT, "CreateSession gave no session handle");
      return;
    }
    binding->sessionPath = *session;
    auto transition = [](HotkeyState state) {
      return [state](Impl&, const std::shared_ptr<Binding>& b, GVariant* parameters) {
        if (!b->bound || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session);
        g_variant_get_child(parameters, 1, "&s", &id);
        if (session != b->sessionPath || id != b->shortcutId) return;
        auto onEvent = b->onEvent;  // the handler may unregister this very shortcut
        if (onEvent) onEvent(state);
      };
    };
    // The session is matched in the handler: a bus match on arg0 covers string arguments only,
    // and the session handle is an object path.
    binding->sessionSignals = {
        subscribe(bus, SHORTCUTS_IFACE, "Activated", PORTAL_PATH, nullptr,
                  guarded(binding, transition(HotkeyState::Pressed))),
        subscribe(bus, SHORTCUTS_IFACE, "Deactivated", PORTAL_PATH, nullptr,
                  guarded(binding, transition(HotkeyState::Released))),
        subscribe(bus, SESSION_IFACE, "Closed", *session, nullptr,
                  guarded(binding,
                          [](Impl& impl, const std::shared_ptr<Binding>& b, GVariant*) {
                            spdlog::warn("the desktop closed the shortcut session of {}",
                                         b->accelerator);
                            b->sessionPath.clear();
                            impl.fail(b, FAILED_TEXT, "session closed by the portal");
                          })),
    };
    // A session that came with the shortcut needs no binding, whose dialog (or, on KDE, the
    // shortcut settings it opens) would come up at every start.
    if (auto trigger = ourTrigger(*binding, results)) {
      settle(binding, *trigger, "CreateSession");
      return;
    }
    bind(binding);
  }

  static GVariant* shortcutList(const Binding& binding) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(
        &shortcuts, "(s@a{sv})", binding.shortcutId.c_str(),
        vardict({{"description", SHORTCUT_DESCRIPTION}, {"preferred_trigger", binding.trigger}}));
    return g_variant_builder_end(&shortcuts);
  }

  // Our shortcut in an answer's "shortcuts": its trigger_description ("" when the portal gives
  // none); nothing when the answer does not list it.
  static std::optional<std::string> ourTrigger(const Binding& binding, GVariant* results) {
    GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (list == nullptr) return std::nullopt;
    std::optional<std::string> trigger;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      if (id == binding.shortcutId) {
        trigger = lookupText(properties, "trigger_description").value_or("");
      }
      g_variant_unref(properties);
    }
    g_variant_unref(list);
    return trigger;
  }

  // The portal holds the shortcut: its presses come from now on. A trigger it describes as
  // another combination is what the user has to press, so the registration reports it.
  void settle(const std::shared_ptr<Binding>& binding, const std::string& trigger,
              const char* answer) {
    binding->bound = true;
    const auto given = parseTriggerDescription(trigger);
    if (given && !(*given == binding->chosen)) {
      binding->mismatch = true;
      spdlog::warn("desktop portal shortcut {} bound by {} to another trigger: {}",
                   binding->accelerator, answer, trigger);
      if (binding->pending) {
        binding->pending->reject(
            ShortcutUnavailableError(otherTriggerText(*given, binding->chosen)));
      }
    } else {
      spdlog::info("desktop portal shortcut {} bound by {} (trigger: {})", binding->accelerator,
                   answer, trigger.empty() ? "not described" : trigger);
      if (binding->pending) binding->pending->resolve();
    }
    binding->pending.reset();
  }

  void bind(const std::shared_ptr<Binding>& binding) {
    const std::string token = newToken();
    const std::string request = requestPathFor(token);
    awaitResponse(binding, request, &Impl::shortcutsBound);
    call(bus, binding->cancellable, PORTAL_PATH, SHORTCUTS_IFACE, "BindShortcuts",
         g_variant_new("(o@a(sa{sv})s@a{sv})", binding->sessionPath.c_str(), shortcutList(*binding),
                       "", vardict({{"handle_token", token}})),
         "(o)", onRequestHandle(binding, request, &Impl::shortcutsBound));
  }

  void shortcutsBound(const std::shared_ptr<Binding>& binding, guint32 code, GVariant* results) {
    if (code != RESPONSE_SUCCESS) {
      fail(binding, code == RESPONSE_CANCELLED ? REFUSED_TEXT : FAILED_TEXT,
           "BindShortcuts answered " + std::to_string(code));
      return;
    }
    auto trigger = ourTrigger(*binding, results);
    if (!trigger) {  // the user left it out of the dialog's selection
      fail(binding, REFUSED_TEXT, "BindShortcuts bound other shortcuts than ours");
      return;
    }
    settle(binding, *trigger, "BindShortcuts");
  }
};

PortalHotkeys::PortalHotkeys() : impl_(std::make_shared<Impl>()) {}

PortalHotkeys::~PortalHotkeys() = default;

Task<void> PortalHotkeys::registerHotkey(const std::string& accelerator,
                                         std::function<void(HotkeyState)> onEvent) {
  const Accelerator acc = parseAccelerator(accelerator);
  const std::string key = acc.canonical();
  if (auto it = impl_->bindings.find(key); it != impl_->bindings.end()) {
    if (it->second->bound && !it->second->mismatch) {
      it->second->onEvent = std::move(onEvent);  // we hold it already: new handler only
      return ready();
    }
  }
  // One session at a time: a registration still waiting for the portal starts over, and a new
  // combination takes the place of the one held before.
  while (!impl_->bindings.empty()) {
    std::string held = impl_->bindings.begin()->first;
    unregisterHotkey(held);
  }
  if (impl_->bus == nullptr) {
    GError* error = nullptr;
    impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (impl_->bus == nullptr) {
      spdlog::warn("desktop portal shortcut {} not bound: no session bus: {}", key, error->message);
      g_error_free(error);
      return failed<void>(ShortcutUnavailableError(NO_PORTAL_TEXT));
    }
  }
  auto [task, resolver] = makePromise<void>();
  auto binding = std::make_shared<Binding>(impl_->bus);
  binding->accelerator = key;
  binding->chosen = acc;
  binding->trigger = portalTrigger(acc);
  binding->shortcutId = shortcutIdFor(acc);
  binding->onEvent = std::move(onEvent);
  binding->pending = resolver;
  impl_->bindings[key] = binding;
  impl_->start(binding);
  return std::move(task);
}

void PortalHotkeys::unregisterHotkey(const std::string& accelerator) {
  const auto key = canonicalAccelerator(accelerator);
  if (!key) return;
  auto it = impl_->bindings.find(*key);
  if (it == impl_->bindings.end()) return;
  std::shared_ptr<Binding> binding = it->second;
  impl_->bindings.erase(it);
  binding->close();
  if (binding->pending) binding->pending->reject(HostError("registration withdrawn"));
  retire(std::move(binding));
}

bool PortalHotkeys::isRegistered(const std::string& accelerator) const {
  const auto key = canonicalAccelerator(accelerator);
  if (!key) return false;
  auto it = impl_->bindings.find(*key);
  return it != impl_->bindings.end() && it->second->bound && !it->second->mismatch;
}

}  // namespace orvalia::host
