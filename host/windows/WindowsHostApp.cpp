#include "host/windows/WindowsHostApp.h"

#include <cstdio>
#include <exception>
#include <string>

#include "host/common/HostConfig.h"
#include "host/common/ProcessArguments.h"
#include "host/common/ShowMainWindow.h"
#include "host/windows/BalloonNotifier.h"
#include "host/windows/CoreRuntimeWindows.h"
#include "host/windows/CredentialStore.h"
#include "host/windows/Logging.h"
#include "host/windows/UserFolders.h"

namespace orvalia::host {

WindowsHostApp::WindowsHostApp(HINSTANCE instance, const AssetServer& assets, WinLoop& loop,
                               SingleInstance& singleInstance)
    : instance_(instance), assets_(assets), loop_(loop), singleInstance_(singleInstance) {}

WindowsHostApp::~WindowsHostApp() {
  tearDown();
}

// The core first: it uses the window, the notifier, the commands and the events.
void WindowsHostApp::tearDown() {
  core_.reset();
  notifier_.reset();
  tray_.reset();
  trayMenu_.reset();
  window_.reset();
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
  logger_->info("exiting with status {}", status);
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
      if (window_) show_main_window(*window_);
    });
  });

  secrets_ = std::make_unique<CredentialStore>();
  vault_ = std::make_unique<TokenVault>(*secrets_);
  commands_ = std::make_unique<HostCommands>(*vault_, &currentProcessArguments);

  window_ = std::make_unique<MainWindow>(instance_);
  trayMenu_ =
      std::make_unique<TrayMenu>(*window_, events_, [this](int status) { requestExit(status); });
  tray_ = std::make_unique<Win32Tray>(*trayMenu_, instance_);
  notifier_ = std::make_unique<BalloonNotifier>(*tray_);

  core_ = startWindowsCore(
      HostParts{loop_, *commands_, events_, *window_, *window_, *console_, roamingAppFolder()},
      *notifier_);
  logger_->info("ready");
}

void WindowsHostApp::requestExit(int status) {
  logger_->info("exit requested ({})", status);
  logger_->flush();
  loop_.quit(status);
}

}  // namespace orvalia::host
