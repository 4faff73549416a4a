#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "host/common/TrayMenu.h"
#include "host/linux/DBusMenu.h"

namespace orvalia::host {

// The tray icon: a StatusNotifierItem on the session bus with the fixed menu (DBusMenu); every
// choice goes to the TrayMenu handler. The desktop's tray host finds it through the
// StatusNotifierWatcher, to which it registers again whenever a watcher appears. There is no
// fallback to an XEmbed icon: without a watcher it logs a warning and the rest of the program
// works on. Lives until the process ends.
class StatusNotifierTray {
 public:
  // Exports the item and its menu; throws HostError when they cannot be exported. Without a
  // session bus it only logs a warning.
  StatusNotifierTray(TrayMenu& handler, const std::string& iconFile);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* iface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar* iface, const gchar* property, GError** error,
                                 gpointer self);
  static void onWatcherAppeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar* name, gpointer self);
  static void onRegistered(GObject* connection, GAsyncResult* result, gpointer);

  TrayMenu& handler_;
  std::string iconName_;       // the icon file's stem ...
  std::string iconThemePath_;  // ... in this folder
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::unique_ptr<DBusMenu> menu_;
  guint registration_ = 0;
  guint watch_ = 0;
  bool watcherSeen_ = false;
};

}  // namespace orvalia::host
