#include "host/linux/Tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"

namespace orvalia::host {

namespace {
constexpr const char* ITEM_ID_KEY = "orvalia-item-id";
}

Tray::Tray(TrayMenu& handler, const std::string& iconFile) : handler_(handler) {
  menu_ = gtk_menu_new();
  if (menu_ == nullptr) throw HostError("the tray menu cannot be created");
  g_object_ref_sink(menu_);
  for (const TrayItem& entry : TRAY_ITEMS) {
    GtkWidget* item = entry.id == nullptr ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.text);
    if (item == nullptr) throw HostError("a tray menu item cannot be created");
    if (entry.id != nullptr) {
      g_object_set_data(G_OBJECT(item), ITEM_ID_KEY, const_cast<char*>(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(&onActivate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
  }

  // An empty icon name builds the icon without an image.
  indicator_ = app_indicator_new(HostConfig::APP_ID, iconFile.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) throw HostError("the tray icon cannot be created");
  app_indicator_set_title(indicator_, TRAY_TOOLTIP);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::onActivate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
  if (id != nullptr) static_cast<Tray*>(data)->handler_.handle(id);
}

}  // namespace orvalia::host
