#include "host/linux/SystemWakeSignals.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace orvalia::host {

namespace {
constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
}  // namespace

SystemWakeSignals::SystemWakeSignals() : cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &SystemWakeSignals::busReady, this);
  monitor_ = g_network_monitor_get_default();
  if (monitor_ != nullptr) {
    g_object_ref(monitor_);
    networkChanged_ = g_signal_connect(
        monitor_, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer self) {
          static_cast<SystemWakeSignals*>(self)->tell("network changed");
        }),
        this);
  }
}

SystemWakeSignals::~SystemWakeSignals() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ != nullptr) {
    if (sleepSubscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, sleepSubscription_);
    g_object_unref(bus_);
  }
  if (monitor_ != nullptr) {
    g_signal_handler_disconnect(monitor_, networkChanged_);
    g_object_unref(monitor_);
  }
}

void SystemWakeSignals::onWake(Handler handler) {
  handler_ = std::move(handler);
}

void SystemWakeSignals::tell(const char* what) const {
  if (handler_) handler_(what);
}

void SystemWakeSignals::busReady(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled means the object is gone: touch nothing of it.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      spdlog::info("no system bus, so no resume signal: {}", error->message);
    }
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SystemWakeSignals*>(data);
  self->bus_ = bus;
  self->sleepSubscription_ = g_dbus_connection_signal_subscribe(
      bus, LOGIND_NAME, LOGIND_MANAGER, "PrepareForSleep", LOGIND_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer me) {
        gboolean sleeping = TRUE;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) static_cast<SystemWakeSignals*>(me)->tell("resumed from sleep");
      },
      self, nullptr);
  spdlog::info("watching for resume from sleep");
}

}  // namespace orvalia::host
