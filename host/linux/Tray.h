#pragma once

#include <gtk/gtk.h>

#include <string>

#include "host/common/TrayMenu.h"

typedef struct _AppIndicator AppIndicator;

namespace orvalia::host {

// The tray icon (StatusNotifierItem through libayatana-appindicator) with the fixed menu; every
// choice goes to the TrayMenu handler. Lives until the process ends.
class Tray {
 public:
  // Builds the items, the menu and the icon; throws HostError when one cannot be built.
  Tray(TrayMenu& handler, const std::string& iconFile);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  static void onActivate(GtkMenuItem* item, gpointer self);
  TrayMenu& handler_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace orvalia::host
