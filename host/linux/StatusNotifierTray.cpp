#include "host/linux/StatusNotifierTray.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <string_view>

#include "host/common/HostConfig.h"
#include "host/linux/DBusExport.h"

namespace orvalia::host {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_IFACE = "org.kde.StatusNotifierWatcher";

constexpr const char* INTROSPECTION_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GVariant* noPixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(TrayMenu& handler, const std::string& iconFile)
    : handler_(handler) {
  if (!iconFile.empty()) {
    // Hosts look the name up in the theme path: the stem, without folder and extension.
    const std::filesystem::path icon(iconFile);
    iconName_ = icon.stem().string();
    iconThemePath_ = icon.parent_path().string();
  }

  GError* error = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection_ == nullptr) {
    spdlog::warn("no session bus, so no tray icon: {}", error->message);
    g_error_free(error);
    return;
  }
  menu_ = std::make_unique<DBusMenu>(connection_, MENU_PATH, handler);

  static const GDBusInterfaceVTable vtable = {&onMethodCall, &onGetProperty, nullptr, {}};
  registration_ =
      exportDBusObject(connection_, ITEM_PATH, INTROSPECTION_XML, vtable, this, "the tray icon");

  // Tray hosts come and go (a restarted panel, a new session shell): register with every watcher.
  cancellable_ = g_cancellable_new();
  watch_ = g_bus_watch_name_on_connection(connection_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &onWatcherAppeared, &onWatcherVanished, this, nullptr);
}

StatusNotifierTray::~StatusNotifierTray() {
  if (connection_ == nullptr) return;
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  menu_.reset();
  // A "Salir" is answered before the process ends: let the answer leave.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void StatusNotifierTray::onWatcherAppeared(GDBusConnection* connection, const gchar*, const gchar*,
                                           gpointer data) {
  auto* self = static_cast<StatusNotifierTray*>(data);
  self->watcherSeen_ = true;
  g_dbus_connection_call(connection, WATCHER_NAME, WATCHER_PATH, WATCHER_IFACE,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", ITEM_PATH), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, &onRegistered, nullptr);
}

void StatusNotifierTray::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierTray*>(data);
  if (self->watcherSeen_) {
    spdlog::warn("the StatusNotifierWatcher left the session bus: no tray icon until it is back");
  } else {
    spdlog::warn(
        "no StatusNotifierWatcher on the session bus (a desktop without a StatusNotifierItem tray "
        "host): no tray icon until one starts; the shortcut and notifications work without it");
  }
}

void StatusNotifierTray::onRegistered(GObject* connection, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  if (reply != nullptr) {
    spdlog::info("tray icon registered with the StatusNotifierWatcher");
    g_variant_unref(reply);
    return;
  }
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    spdlog::warn("the StatusNotifierWatcher refused the tray icon: {}", error->message);
  }
  g_error_free(error);
}

// Hosts call these on clicks and wheel turns. With ItemIsMenu a host shows the menu itself on a
// left click; one that calls Activate instead (LXQt's) gets the window. ContextMenu asks the item
// for a menu of its own, which it has not: the host's own menu (Menu) serves the right button.
// SecondaryActivate and Scroll have no action.
void StatusNotifierTray::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant*,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierTray*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string_view(method) == "Activate") self->handler_.activated();
}

GVariant* StatusNotifierTray::onGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* property, GError** error,
                                            gpointer data) {
  const auto* self = static_cast<const StatusNotifierTray*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(HostConfig::APP_ID);
  if (name == "Title") return g_variant_new_string(TRAY_TOOLTIP);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string(self->iconThemePath_.c_str());
  if (name == "IconName") return g_variant_new_string(self->iconName_.c_str());
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return noPixmaps();
  }
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), TRAY_TOOLTIP, "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace orvalia::host
