#pragma once

#include <memory>
#include <string>

#include "host/common/HostShell.h"
#include "host/linux/DBusNotifier.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/StatusNotifierTray.h"
#include "host/linux/WindowProcess.h"

namespace orvalia::host {

// The Linux parts of the shell: the window in a process of its own, the tray and the notifications
// over D-Bus, the secrets in the Secret Service.
class OsShell final : public HostShell {
 public:
  static constexpr std::int64_t TRIM_AFTER_START_MS = 5000;

  OsShell(SingleInstance& instance, GlibLoop& loop);
  ~OsShell() override;

 private:
  std::shared_ptr<spdlog::logger> makeLogger() override;
  void prepare() override;
  std::unique_ptr<SecretStore> makeSecretStore() override;
  Window makeWindow() override;
  void makeTray(TrayMenu& menu) override;
  Notifier& makeNotifier() override;
  void ready() override;
  void dropTray() override;
  void dropWindow() override;

  GlibLoop& loop_;
  std::string icon_;  // the application icon's file, "" when there is none
  std::unique_ptr<WindowProcess> window_;
  std::unique_ptr<StatusNotifierTray> tray_;
  std::unique_ptr<DBusNotifier> notifier_;
};

}  // namespace orvalia::host
