#include "host/linux/LibnotifyNotifier.h"

#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
constexpr const char* DESKTOP_ENTRY = "app.redorvalia.desktop";
}

LibnotifyNotifier::LibnotifyNotifier(EventLoop& loop, std::string appName)
    : appName_(std::move(appName)),
      worker_(
          loop, [this] { start(); }, [this] { stop(); }) {}

Task<bool> LibnotifyNotifier::permitted() {
  return worker_.run<bool>([this] { return serverAnswers(); });
}

Task<bool> LibnotifyNotifier::requestPermission() {
  return permitted();
}

Task<void> LibnotifyNotifier::show(std::string title, std::string body) {
  return worker_.run<void>(
      [this, title = std::move(title), body = std::move(body)] { showNow(title, body); });
}

// libnotify's D-Bus proxy delivers its signals to the context that is thread-default where it
// was made: a private one here, so none of them reach the GTK thread.
void LibnotifyNotifier::start() {
  workerContext_ = g_main_context_new();
  g_main_context_push_thread_default(workerContext_);
  notify_init(appName_.c_str());
}

void LibnotifyNotifier::stop() {
  notify_uninit();
  dispatchPending();
  g_main_context_pop_thread_default(workerContext_);
  g_main_context_unref(workerContext_);
  workerContext_ = nullptr;
}

// Signals that arrived since the last call (a notification closed, ...), so they do not pile up.
void LibnotifyNotifier::dispatchPending() {
  while (g_main_context_iteration(workerContext_, FALSE)) {
  }
}

bool LibnotifyNotifier::serverAnswers() {
  dispatchPending();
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

void LibnotifyNotifier::showNow(const std::string& title, const std::string& body) {
  dispatchPending();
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
