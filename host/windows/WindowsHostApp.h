#pragma once

#include <windows.h>

#include <memory>

#include <spdlog/logger.h>

#include "host/common/AssetServer.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostEvents.h"
#include "host/common/LogConsole.h"
#include "host/common/Notifier.h"
#include "host/common/SecretStore.h"
#include "host/common/TokenVault.h"
#include "host/common/TrayMenu.h"
#include "host/windows/FallbackNotice.h"
#include "host/windows/MainWindow.h"
#include "host/windows/PageLifetime.h"
#include "host/windows/SingleInstance.h"
#include "host/windows/WebView2Loader.h"
#include "host/windows/WebViewHost.h"
#include "host/windows/Win32Tray.h"
#include "host/windows/WinLoop.h"

namespace orvalia::host {

// The desktop shell of the first instance: logging, the command set over the vault, the window
// "main" (hidden), the tray and the core, then the message loop until "Salir", the end of the
// session or a close message. Later starts of the program reach it through the single-instance
// hand-over and show its window.
class WindowsHostApp {
 public:
  // Exit status of a start-up that could not build the window or the tray.
  static constexpr int SETUP_FAILED_EXIT_STATUS = 1;
  // The command line Windows restarts the program with after an update closed it.
  static constexpr const wchar_t* RESTART_ARGUMENTS = L"--hidden";

  // instance: this program's module (its icon resources); singleInstance must be the primary.
  WindowsHostApp(HINSTANCE instance, const AssetServer& assets, WinLoop& loop,
                 SingleInstance& singleInstance);
  ~WindowsHostApp();
  WindowsHostApp(const WindowsHostApp&) = delete;
  WindowsHostApp& operator=(const WindowsHostApp&) = delete;

  // Sets up and runs the loop; the status "Salir" asked for, or SETUP_FAILED_EXIT_STATUS.
  int run();

 private:
  void setUp();
  void tearDown();
  void requestExit(int status);
  void endAtRequest(const std::string& cause);
  void registerRestart();
  void buildPage();
  void showFallback(HRESULT error);

  HINSTANCE instance_;
  const AssetServer& assets_;  // the page, for the web view
  WinLoop& loop_;
  SingleInstance& singleInstance_;

  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<LogConsole> console_;
  HostEvents events_;
  std::unique_ptr<SecretStore> secrets_;
  std::unique_ptr<TokenVault> vault_;
  HRESULT com_ = E_FAIL;                    // the loop thread's apartment, for the web view
  std::unique_ptr<WebView2Loader> loader_;  // outlives the web view and what its runtime gave
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebViewHost> webView_;
  std::unique_ptr<FallbackNotice> notice_;
  std::unique_ptr<PageLifetime> page_;  // the window as everything else drives it
  std::unique_ptr<TrayMenu> trayMenu_;
  SystemNotificationArea notificationArea_;
  std::unique_ptr<Win32Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<CoreRuntime> core_;
  bool exitLogged_ = false;  // ended at Windows' request: the exit line is already written
};

}  // namespace orvalia::host
