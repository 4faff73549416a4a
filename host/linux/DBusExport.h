#pragma once

#include <gio/gio.h>

namespace orvalia::host {

// Exports the one interface described in introspectionXml at path, served by vtable with self as
// its user data; returns the registration id for g_dbus_connection_unregister_object. Throws
// HostError naming what (e.g. "the tray menu") when the description or the export fails.
guint exportDBusObject(GDBusConnection* connection, const char* path, const char* introspectionXml,
                       const GDBusInterfaceVTable& vtable, gpointer self, const char* what);

}  // namespace orvalia::host
