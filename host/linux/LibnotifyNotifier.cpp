#include "host/linux/LibnotifyNotifier.h"

#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
constexpr const char* DESKTOP_ENTRY = "app.redorvalia.desktop";
}

LibnotifyNotifier::LibnotifyNotifier(std::string appName) : appName_(std::move(appName)) {
  notify_init(appName_.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
  notify_uninit();
}

bool LibnotifyNotifier::permitted() {
  char* name = nullptr;
  if (notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
    g_free(name);
    noServerLogged_ = false;
    return true;
  }
  if (!noServerLogged_) {
    spdlog::info("no desktop notification server answers; notifications are not shown");
    noServerLogged_ = true;
  }
  return false;
}

bool LibnotifyNotifier::requestPermission() {
  return permitted();
}

void LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(n, appName_.c_str());
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(DESKTOP_ENTRY));
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw HostError("notification not shown: " + why);
  }
}

}  // namespace orvalia::host
