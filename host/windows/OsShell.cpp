#include "host/windows/OsShell.h"

#include <objbase.h>
#include <orvalia/BuildConfig.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "host/common/HostConfig.h"
#include "host/windows/BalloonNotifier.h"
#include "host/windows/Logging.h"
#include "host/windows/WinCredentialStore.h"

namespace orvalia::host {

namespace {
bool developmentServerRequested() {
  const char* flag = std::getenv("ORVALIA_DEV_SERVER");
  return build::DEVELOPMENT && flag != nullptr && std::string(flag) == "1";
}
}  // namespace

OsShell::OsShell(SingleInstance& singleInstance, WinLoop& loop, HINSTANCE instance,
                 const AssetServer& assets)
    : HostShell(singleInstance, loop, &startCore),
      loop_(loop),
      instance_(instance),
      assets_(assets) {}

OsShell::~OsShell() {
  if (SUCCEEDED(com_)) CoUninitialize();
}

std::shared_ptr<spdlog::logger> OsShell::makeLogger() {
  return setupLogging();
}

std::unique_ptr<SecretStore> OsShell::makeSecretStore() {
  return std::make_unique<WinCredentialStore>();
}

// Nothing of the web view exists until the window is first shown.
HostShell::Window OsShell::makeWindow() {
  window_ = std::make_unique<MainWindow>(instance_);
  com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com_)) {
    logger().warn("COM did not start on the loop thread (0x{:08x})", static_cast<unsigned>(com_));
  }
  loader_ = std::make_unique<WebView2Loader>();
  webView_ = std::make_unique<WebViewHost>(
      *loader_, assets_, loop_,
      WebViewHost::Options{build::SERVICE_ORIGIN, WebViewHost::defaultUserDataFolder(),
                           build::DEVELOPMENT, developmentServerRequested()},
      WebViewHost::Events{[this] { page_->ready(); },
                          [this](HRESULT error) { page_->failed(error); }});
  page_ = std::make_unique<PageLifetime>(
      *window_, loop_,
      PageLifetime::Page{[this] { webView_->create(window_->handle()); },
                         [this] { webView_->release(); },
                         [this](HRESULT error) { showFallback(error); }});
  window_->setPageHooks({[this](const RECT& client) {
                           webView_->resize(client);
                           if (notice_) notice_->resize(client);
                         },
                         [this] { webView_->focus(); }, [this] { page_->hidden(); }});
  return Window{*page_, *page_, *webView_};
}

void OsShell::makeTray(TrayMenu& menu) {
  tray_ = std::make_unique<Win32Tray>(menu, instance_, notificationArea_);
  const auto endOnRequest = [this](const std::string& cause) { endAtRequest(cause); };
  window_->setEndRequest(endOnRequest);
  tray_->setEndRequest(endOnRequest);
  registerRestart();
}

Notifier& OsShell::makeNotifier() {
  notifier_ = std::make_unique<BalloonNotifier>(*tray_);
  return *notifier_;
}

void OsShell::loopEnded(int status) {
  if (!exitLogged_) logger().info("exiting with status {}", status);
}

void OsShell::dropTray() {
  notifier_.reset();
  tray_.reset();
}

// The web view before the window it sits in, the loader after everything its runtime gave.
void OsShell::dropWindow() {
  if (window_) window_->setPageHooks({});
  page_.reset();
  webView_.reset();
  notice_.reset();
  window_.reset();
  loader_.reset();
}

// Logged once: later shows reuse the notice.
void OsShell::showFallback(HRESULT error) {
  logger().warn("no web view (0x{:08x}): the window shows the notice instead",
                static_cast<unsigned>(error));
  try {
    notice_ = std::make_unique<FallbackNotice>(window_->handle(), error);
  } catch (const std::exception& e) {
    logger().error("the notice cannot be shown: {}", e.what());
  }
}

// Windows may end the process as soon as WM_ENDSESSION is answered: what "Salir" leaves behind
// (the log's last lines, no icon in the notification area) is done before returning. The settings
// record needs nothing: every change is already on disk.
void OsShell::endAtRequest(const std::string& cause) {
  if (exitLogged_) return;  // every top-level window of ours gets the same request
  exitLogged_ = true;
  logger().info("ending: {}", cause);
  if (tray_) tray_->removeIcon();
  logger().info("exiting with status {}", QUIT_EXIT_STATUS);
  logger().flush();
  loop_.quit(QUIT_EXIT_STATUS);
}

// After an update's Restart Manager closed it, Windows starts the program again in this session,
// hidden as at log-on. Not after a restart of the computer: the log-on entry starts it then, and a
// second start would show the window.
void OsShell::registerRestart() {
  const HRESULT result = RegisterApplicationRestart(RESTART_ARGUMENTS, RESTART_NO_REBOOT);
  if (FAILED(result)) {
    logger().warn("no restart after an update (0x{:08x})", static_cast<unsigned>(result));
    return;
  }
  logger().info("restart after an update registered: --hidden");
}

}  // namespace orvalia::host
