#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <spdlog/logger.h>

#include "core/async/EventLoop.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostEvents.h"
#include "host/common/LogConsole.h"
#include "host/common/Notifier.h"
#include "host/common/PageChannel.h"
#include "host/common/SecretStore.h"
#include "host/common/SingleInstance.h"
#include "host/common/TokenVault.h"
#include "host/common/TrayMenu.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowPrestart.h"

namespace orvalia::host {

// The desktop shell, one per session. The first start builds the logger, the vault, the window
// (hidden), the tray and the core, then runs the loop until "Salir" or the end of the session; a
// later start hands over and the running one shows its window. The order of the set-up, its failure
// and the tear-down are here; each OS makes its parts in the hooks.
class HostShell {
 public:
  // Exit status of a start-up that could not build the window or the tray.
  static constexpr int SETUP_FAILED_EXIT_STATUS = 1;

  virtual ~HostShell();
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;

  // Runs until "Salir" (its status), a hand-over to the running instance or a failed set-up.
  int run();

 protected:
  // The window as the tray, the core and a later start drive it.
  struct Window {
    WindowControl& control;
    WindowPrestart& prestart;
    PageChannel& page;
  };

  // Wires the core on the shell's parts: this OS's startCore.
  using CoreStart = std::function<std::unique_ptr<CoreRuntime>(HostParts)>;

  // instance and loop outlive the shell.
  HostShell(SingleInstance& instance, EventLoop& loop, CoreStart startCore);

  // Ends the loop: "Salir" or the end of the session.
  void requestExit(int status);
  EventLoop& loop() { return loop_; }
  spdlog::logger& logger() { return *logger_; }

  // The hooks, in the order of the set-up; one that throws fails it. What they make is the OS
  // shell's own and lives until dropTray() and dropWindow().

  // Logs to the log file (and standard output where there is one), as the default logger.
  virtual std::shared_ptr<spdlog::logger> makeLogger() = 0;
  // Once the log runs, before anything else is made.
  virtual void prepare() {}
  virtual std::unique_ptr<SecretStore> makeSecretStore() = 0;
  virtual Window makeWindow() = 0;
  virtual void makeTray(TrayMenu& menu) = 0;
  virtual Notifier& makeNotifier() = 0;
  // Once the core runs.
  virtual void ready() {}
  // After the loop of a set-up that succeeded, before the tear-down (which follows a failed set-up
  // too).
  virtual void loopEnded(int /*status*/) {}
  // The tear-down after the core: first the notifier and the tray, then (after the tray menu) the
  // window; each drops only what was made.
  virtual void dropTray() = 0;
  virtual void dropWindow() = 0;

 private:
  int start();
  void setUp();
  void tearDown();
  void showAgain();

  SingleInstance& instance_;
  EventLoop& loop_;
  CoreStart startCore_;
  bool running_ = false;

  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<LogConsole> console_;
  HostEvents events_;
  std::unique_ptr<SecretStore> secrets_;
  std::unique_ptr<TokenVault> vault_;
  std::optional<Window> window_;
  std::unique_ptr<TrayMenu> trayMenu_;
  std::unique_ptr<CoreRuntime> core_;
};

}  // namespace orvalia::host
