#pragma once

#include <gio/gio.h>

#include <string>

#include "host/common/TrayMenu.h"

namespace orvalia::host {

// The tray menu as com.canonical.dbusmenu, the menu protocol of StatusNotifierItem hosts: the
// entries of TRAY_ITEMS under the root item 0, entry i as item i + 1. A click goes to the TrayMenu
// handler with the entry's id; the host asking for the root (AboutToShow, the root's "opened")
// tells it the menu opened, the root's "closed" that it closed. The menu never changes, so its
// layout revision never does either.
class DBusMenu {
 public:
  // Exports the menu at objectPath on the connection; throws HostError when it cannot.
  DBusMenu(GDBusConnection* connection, const std::string& objectPath, TrayMenu& handler);
  ~DBusMenu();
  DBusMenu(const DBusMenu&) = delete;
  DBusMenu& operator=(const DBusMenu&) = delete;

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* iface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar* iface, const gchar* property, GError** error,
                                 gpointer self);
  // The interface's methods, one each: reads the call's parameters and answers it.
  void getLayout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void getGroupProperties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void getProperty(GVariant* parameters, GDBusMethodInvocation* invocation);
  void eventCall(GVariant* parameters, GDBusMethodInvocation* invocation);
  void eventGroup(GVariant* parameters, GDBusMethodInvocation* invocation);
  void aboutToShow(GVariant* parameters, GDBusMethodInvocation* invocation);
  void aboutToShowGroup(GVariant* parameters, GDBusMethodInvocation* invocation);
  // Runs a host's event on a known item: a click on an entry, the root's opening and closing go
  // to the handler.
  void event(gint32 id, const char* eventId);

  GDBusConnection* connection_;
  TrayMenu& handler_;
  guint registration_ = 0;
};

}  // namespace orvalia::host
