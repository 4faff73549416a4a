#include "host/linux/DBusExport.h"

#include <string>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
[[noreturn]] void throwFailure(const char* what, const char* step, GError* error) {
  const std::string reason = error->message;
  g_error_free(error);
  throw HostError(std::string(what) + " " + step + ": " + reason);
}
}  // namespace

guint exportDBusObject(GDBusConnection* connection, const char* path, const char* introspectionXml,
                       const GDBusInterfaceVTable& vtable, gpointer self, const char* what) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspectionXml, &error);
  if (node == nullptr) throwFailure(what, "interface cannot be described", error);
  const guint registration = g_dbus_connection_register_object(
      connection, path, node->interfaces[0], &vtable, self, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registration == 0) throwFailure(what, "cannot be exported", error);
  return registration;
}

}  // namespace orvalia::host
