#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "host/common/HostShell.h"
#include "host/windows/FallbackNotice.h"
#include "host/windows/MainWindow.h"
#include "host/windows/PageLifetime.h"
#include "host/windows/WebView2Loader.h"
#include "host/windows/WebViewHost.h"
#include "host/windows/Win32Tray.h"
#include "host/windows/WinLoop.h"

namespace orvalia::host {

// The Windows parts of the shell: the window "main" with its web view, the notification-area icon
// and its balloons, the secrets in the Credential Manager; and the end at Windows' request.
class OsShell final : public HostShell {
 public:
  // The command line Windows restarts the program with after an update closed it.
  static constexpr const wchar_t* RESTART_ARGUMENTS = L"--hidden";

  // instance: this program's module (its icon resources).
  OsShell(SingleInstance& singleInstance, WinLoop& loop, HINSTANCE instance,
          const AssetServer& assets);
  ~OsShell() override;

 private:
  std::shared_ptr<spdlog::logger> makeLogger() override;
  std::unique_ptr<SecretStore> makeSecretStore() override;
  Window makeWindow() override;
  void makeTray(TrayMenu& menu) override;
  Notifier& makeNotifier() override;
  void loopEnded(int status) override;
  void dropTray() override;
  void dropWindow() override;

  void endAtRequest(const std::string& cause);
  void registerRestart();
  void showFallback(HRESULT error);

  WinLoop& loop_;
  HINSTANCE instance_;
  const AssetServer& assets_;  // the page, for the web view

  HRESULT com_ = E_FAIL;                    // the loop thread's apartment, for the web view
  std::unique_ptr<WebView2Loader> loader_;  // outlives the web view and what its runtime gave
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebViewHost> webView_;
  std::unique_ptr<FallbackNotice> notice_;
  std::unique_ptr<PageLifetime> page_;  // the window as everything else drives it
  SystemNotificationArea notificationArea_;
  std::unique_ptr<Win32Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  bool exitLogged_ = false;  // ended at Windows' request: the exit line is already written
};

}  // namespace orvalia::host
