#include "host/windows/WindowsHostApp.h"

#include <objbase.h>
#include <orvalia/BuildConfig.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "host/common/HostConfig.h"
#include "host/common/ShowMainWindow.h"
#include "host/windows/BalloonNotifier.h"
#include "host/windows/Logging.h"
#include "host/windows/UserFolders.h"
#include "host/windows/WinCredentialStore.h"

namespace orvalia::host {

namespace {
bool developmentServerRequested() {
  const char* flag = std::getenv("ORVALIA_DEV_SERVER");
  return build::DEVELOPMENT && flag != nullptr && std::string(flag) == "1";
}
}  // namespace

WindowsHostApp::WindowsHostApp(HINSTANCE instance, const AssetServer& assets, WinLoop& loop,
                               SingleInstance& singleInstance)
    : instance_(instance), assets_(assets), loop_(loop), singleInstance_(singleInstance) {}

WindowsHostApp::~WindowsHostApp() {
  tearDown();
  if (SUCCEEDED(com_)) CoUninitialize();
}

// The core first: it uses the window, the notifier, the vault and the events.
void WindowsHostApp::tearDown() {
  core_.reset();
  notifier_.reset();
  tray_.reset();
  trayMenu_.reset();
  // The web view before the window it sits in, the loader after everything its runtime gave.
  if (window_) window_->setPageHooks({});
  page_.reset();
  webView_.reset();
  notice_.reset();
  window_.reset();
  loader_.reset();
}

int WindowsHostApp::run() {
  try {
    setUp();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    std::fflush(stderr);
    if (logger_) logger_->error("Failed to setup app: {}", e.what());
    tearDown();
    return SETUP_FAILED_EXIT_STATUS;
  }
  const int status = loop_.run();
  if (!exitLogged_) logger_->info("exiting with status {}", status);
  return status;
}

void WindowsHostApp::setUp() {
  logger_ = setupLogging();
  logger_->info("{} {} starting", HostConfig::PRODUCT_NAME, HostConfig::VERSION);
  console_ = std::make_unique<LogConsole>(logger_);

  // Later starts are answered from the loop, once the window below exists.
  singleInstance_.listen([this](SingleInstance::SecondStart) {
    loop_.post([this] {
      logger_->info("started again: showing the window");
      if (page_) show_main_window(*page_);
    });
  });

  secrets_ = std::make_unique<WinCredentialStore>();
  vault_ = std::make_unique<TokenVault>(*secrets_);

  window_ = std::make_unique<MainWindow>(instance_);
  buildPage();
  trayMenu_ = std::make_unique<TrayMenu>(*page_, *page_, events_,
                                         [this](int status) { requestExit(status); });
  tray_ = std::make_unique<Win32Tray>(*trayMenu_, instance_, notificationArea_);
  notifier_ = std::make_unique<BalloonNotifier>(*tray_);
  const auto endOnRequest = [this](const std::string& cause) { endAtRequest(cause); };
  window_->setEndRequest(endOnRequest);
  tray_->setEndRequest(endOnRequest);
  registerRestart();

  core_ = startCore(HostParts{loop_, *vault_, events_, *page_, *webView_, *notifier_, *console_,
                              roamingAppFolder()});
  logger_->info("ready");
}

// Nothing of the web view exists until the window is first shown.
void WindowsHostApp::buildPage() {
  com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com_)) {
    logger_->warn("COM did not start on the loop thread (0x{:08x})", static_cast<unsigned>(com_));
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
}

// Logged once: later shows reuse the notice.
void WindowsHostApp::showFallback(HRESULT error) {
  logger_->warn("no web view (0x{:08x}): the window shows the notice instead",
                static_cast<unsigned>(error));
  try {
    notice_ = std::make_unique<FallbackNotice>(window_->handle(), error);
  } catch (const std::exception& e) {
    logger_->error("the notice cannot be shown: {}", e.what());
  }
}

void WindowsHostApp::requestExit(int status) {
  logger_->info("exit requested ({})", status);
  logger_->flush();
  loop_.quit(status);
}

// Windows may end the process as soon as WM_ENDSESSION is answered: what "Salir" leaves behind
// (the log's last lines, no icon in the notification area) is done before returning. The settings
// record needs nothing: every change is already on disk.
void WindowsHostApp::endAtRequest(const std::string& cause) {
  if (exitLogged_) return;  // every top-level window of ours gets the same request
  exitLogged_ = true;
  logger_->info("ending: {}", cause);
  if (tray_) tray_->removeIcon();
  logger_->info("exiting with status {}", QUIT_EXIT_STATUS);
  logger_->flush();
  loop_.quit(QUIT_EXIT_STATUS);
}

// After an update's Restart Manager closed it, Windows starts the program again in this session,
// hidden as at log-on. Not after a restart of the computer: the log-on entry starts it then, and a
// second start would show the window.
void WindowsHostApp::registerRestart() {
  const HRESULT result = RegisterApplicationRestart(RESTART_ARGUMENTS, RESTART_NO_REBOOT);
  if (FAILED(result)) {
    logger_->warn("no restart after an update (0x{:08x})", static_cast<unsigned>(result));
    return;
  }
  logger_->info("restart after an update registered: --hidden");
}

}  // namespace orvalia::host
