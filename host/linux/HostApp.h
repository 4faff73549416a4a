#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/common/AssetServer.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostEvents.h"
#include "host/common/LogConsole.h"
#include "host/common/TokenVault.h"
#include "host/common/TrayMenu.h"
#include "host/linux/DBusNotifier.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"
#include "host/linux/SingleInstance.h"
#include "host/linux/StatusNotifierTray.h"
#include "host/linux/WindowProcess.h"

namespace orvalia::host {

// The desktop shell, one per session (SingleInstance). The first start builds the window, the tray
// and the core; a later start hands its arguments over and the running one shows its window.
class HostApp {
 public:
  // Exit status of a start-up that could not build the window or the tray.
  static constexpr int SETUP_FAILED_EXIT_STATUS = 1;
  static constexpr std::int64_t TRIM_AFTER_START_MS = 5000;

  HostApp(const AssetServer& assets, GlibLoop& loop);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Runs until "Salir" (0), a hand-over to the running instance (0) or a failed set-up.
  int run(int argc, char** argv);

 private:
  // The first start: builds everything; the exit status of a failed set-up, or 0.
  int start();
  void setUp();
  void requestExit(int status);
  static std::filesystem::path programDir();

  const AssetServer& assets_;
  GlibLoop& loop_;
  SingleInstance instance_;
  bool running_ = false;
  int exitStatus_ = 0;

  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<LogConsole> console_;
  HostEvents events_;
  std::unique_ptr<SecretServiceStore> secrets_;
  std::unique_ptr<TokenVault> vault_;
  std::unique_ptr<WindowProcess> window_;
  std::unique_ptr<TrayMenu> trayMenu_;
  std::unique_ptr<StatusNotifierTray> tray_;
  std::unique_ptr<DBusNotifier> notifier_;
  std::unique_ptr<CoreRuntime> core_;
};

}  // namespace orvalia::host
