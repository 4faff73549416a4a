#include "host/linux/DBusMenu.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/linux/DBusExport.h"

namespace orvalia::host {

namespace {

constexpr const char* MENU_IFACE = "com.canonical.dbusmenu";
constexpr guint32 PROTOCOL_VERSION = 3;
constexpr guint32 LAYOUT_REVISION = 1;
constexpr gint32 ROOT_ID = 0;
constexpr gint32 LAST_ID = static_cast<gint32>(TRAY_ITEMS.size());

constexpr const char* INTROSPECTION_XML = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

bool knownItem(gint32 id) {
  return id >= ROOT_ID && id <= LAST_ID;
}

const TrayItem& entryOf(gint32 id) {
  return TRAY_ITEMS[static_cast<std::size_t>(id - 1)];
}

// The entries are plain texts; in dbusmenu a single "_" marks a mnemonic, so it is doubled.
std::string menuLabel(const char* text) {
  std::string label;
  for (const char* c = text; *c != '\0'; ++c) {
    label += *c;
    if (*c == '_') label += '_';
  }
  return label;
}

// The property names a caller asked for; none means all of them.
class Wanted {
 public:
  explicit Wanted(GVariant* names) {
    if (names == nullptr) return;
    GVariantIter iter;
    const gchar* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) names_.emplace_back(name);
  }
  bool operator()(const char* name) const {
    if (names_.empty()) return true;
    for (const std::string& wanted : names_) {
      if (wanted == name) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> names_;
};

// The item's properties (a{sv}), defaults included: hosts differ in which ones they assume.
GVariant* itemProperties(gint32 id, const Wanted& wanted) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (id == ROOT_ID) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    const TrayItem& entry = entryOf(id);
    if (entry.id == nullptr) {
      add("type", g_variant_new_string("separator"));
    } else {
      add("label", g_variant_new_string(menuLabel(entry.text).c_str()));
    }
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

// One node of the layout, (ia{sv}av), with its children down to depth (-1: all of them).
GVariant* itemLayout(gint32 id, gint32 depth, const Wanted& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == ROOT_ID && depth != 0) {
    for (gint32 child = ROOT_ID + 1; child <= LAST_ID; ++child) {
      g_variant_builder_add(&children, "v", itemLayout(child, depth - 1, wanted));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, itemProperties(id, wanted), &children);
}

void returnNoItem(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item %d", id);
}

// The item ids of an "ai" that are in the menu (known) or not (!known).
std::vector<gint32> itemsIn(GVariant* ids, bool known) {
  std::vector<gint32> found;
  GVariantIter iter;
  gint32 id = 0;
  g_variant_iter_init(&iter, ids);
  while (g_variant_iter_next(&iter, "i", &id)) {
    if (knownItem(id) == known) found.push_back(id);
  }
  return found;
}

GVariant* intArray(const std::vector<gint32>& values) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(),
                                   sizeof(gint32));
}

}  // namespace

DBusMenu::DBusMenu(GDBusConnection* connection, const std::string& objectPath, TrayMenu& handler)
    : connection_(connection), handler_(handler) {
  static const GDBusInterfaceVTable vtable = {&onMethodCall, &onGetProperty, nullptr, {}};
  registration_ = exportDBusObject(connection_, objectPath.c_str(), INTROSPECTION_XML, vtable, this,
                                   "the tray menu");
}

DBusMenu::~DBusMenu() {
  g_dbus_connection_unregister_object(connection_, registration_);
}

void DBusMenu::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data) {
  using Answer = void (DBusMenu::*)(GVariant*, GDBusMethodInvocation*);
  static const std::pair<std::string_view, Answer> ANSWERS[] = {
      {"GetLayout", &DBusMenu::getLayout},
      {"GetGroupProperties", &DBusMenu::getGroupProperties},
      {"GetProperty", &DBusMenu::getProperty},
      {"Event", &DBusMenu::eventCall},
      {"EventGroup", &DBusMenu::eventGroup},
      {"AboutToShow", &DBusMenu::aboutToShow},
      {"AboutToShowGroup", &DBusMenu::aboutToShowGroup},
  };
  auto* self = static_cast<DBusMenu*>(data);
  for (const auto& [name, answer] : ANSWERS) {
    if (name == method) return (self->*answer)(parameters, invocation);
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

void DBusMenu::getLayout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  const Wanted wanted(names);
  g_variant_unref(names);
  if (!knownItem(parent)) return returnNoItem(invocation, parent);
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(u@(ia{sv}av))", LAYOUT_REVISION, itemLayout(parent, depth, wanted)));
}

void DBusMenu::getGroupProperties(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  const Wanted wanted(names);
  g_variant_unref(names);
  std::vector<gint32> chosen = itemsIn(ids, true);
  if (g_variant_n_children(ids) == 0) {  // none asked for: every item
    for (gint32 id = ROOT_ID; id <= LAST_ID; ++id) chosen.push_back(id);
  }
  g_variant_unref(ids);
  GVariantBuilder result;
  g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
  for (gint32 item : chosen) {
    g_variant_builder_add(&result, "(i@a{sv})", item, itemProperties(item, wanted));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
}

void DBusMenu::getProperty(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  if (!knownItem(id)) return returnNoItem(invocation, id);
  GVariant* all = itemProperties(id, Wanted(nullptr));
  GVariant* value = g_variant_lookup_value(all, property, nullptr);
  g_variant_unref(g_variant_ref_sink(all));
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "menu item %d has no property %s", id, property);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  g_variant_unref(value);
}

void DBusMenu::eventCall(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* eventId = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
  if (!knownItem(id)) return returnNoItem(invocation, id);
  const std::string event = eventId;
  // Answered first: a choice may end the process or take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  this->event(id, event.c_str());
}

void DBusMenu::eventGroup(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::vector<std::pair<gint32, std::string>> events;
  std::vector<gint32> unknown;
  GVariantIter* iter = nullptr;
  g_variant_get(parameters, "(a(isvu))", &iter);
  gint32 id = 0;
  const gchar* eventId = nullptr;
  while (g_variant_iter_next(iter, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
    if (knownItem(id)) {
      events.emplace_back(id, eventId);
    } else {
      unknown.push_back(id);
    }
  }
  g_variant_iter_free(iter);
  if (events.empty() && !unknown.empty()) return returnNoItem(invocation, unknown.front());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", intArray(unknown)));
  for (const auto& [item, event] : events) this->event(item, event.c_str());
}

void DBusMenu::aboutToShow(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  g_variant_get(parameters, "(i)", &id);
  if (!knownItem(id)) return returnNoItem(invocation, id);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (id == ROOT_ID) handler_.opened();
}

void DBusMenu::aboutToShowGroup(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  g_variant_get(parameters, "(@ai)", &ids);
  const std::vector<gint32> unknown = itemsIn(ids, false);
  const std::vector<gint32> known = itemsIn(ids, true);
  g_variant_unref(ids);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai@ai)", intArray({}), intArray(unknown)));
  if (std::find(known.begin(), known.end(), ROOT_ID) != known.end()) handler_.opened();
}

GVariant* DBusMenu::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError** error, gpointer) {
  const std::string name = property;
  if (name == "Version") return g_variant_new_uint32(PROTOCOL_VERSION);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void DBusMenu::event(gint32 id, const char* eventId) {
  const std::string event = eventId;
  // The root's opening and closing bound the time in which "Ajustes" may come.
  if (id == ROOT_ID) {
    if (event == "opened") handler_.opened();
    if (event == "closed") handler_.closed();
    return;
  }
  // Hosts also report "hovered"; only a click is a choice.
  if (event != "clicked") return;
  const TrayItem& entry = entryOf(id);
  if (entry.id == nullptr) return;  // a separator
  try {
    handler_.handle(entry.id);
  } catch (const std::exception& e) {
    spdlog::error("tray item {} failed: {}", entry.id, e.what());
  }
}

}  // namespace orvalia::host
