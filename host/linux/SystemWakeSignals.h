#pragma once

#include <gio/gio.h>

#include "host/common/WakeSignals.h"

namespace orvalia::host {

// Resume from sleep (logind's PrepareForSleep(false) on the system bus) and network changes
// (GNetworkMonitor), on the GLib main context. Without a system bus only network changes come.
class SystemWakeSignals final : public WakeSignals {
 public:
  SystemWakeSignals();
  ~SystemWakeSignals() override;
  SystemWakeSignals(const SystemWakeSignals&) = delete;
  SystemWakeSignals& operator=(const SystemWakeSignals&) = delete;

  void onWake(Handler handler) override;

 private:
  static void busReady(GObject* source, GAsyncResult* result, gpointer self);
  void tell(const char* what) const;

  Handler handler_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint sleepSubscription_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  gulong networkChanged_ = 0;
};

}  // namespace orvalia::host
