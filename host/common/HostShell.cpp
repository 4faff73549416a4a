#include "host/common/HostShell.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

#include "host/common/HostConfig.h"
#include "host/common/ShowMainWindow.h"
#include "host/common/UserFolders.h"

namespace orvalia::host {

HostShell::HostShell(SingleInstance& instance, EventLoop& loop, CoreStart startCore)
    : instance_(instance), loop_(loop), startCore_(std::move(startCore)) {}

HostShell::~HostShell() = default;

// Torn down here, a throw included: the hooks need the OS shell, gone by the base destructor.
int HostShell::run() {
  int status = 0;
  try {
    status = instance_.run([this] { return start(); }, [this] { showAgain(); });
    if (running_) loopEnded(status);
  } catch (...) {
    tearDown();
    throw;
  }
  tearDown();
  return status;
}

int HostShell::start() {
  try {
    setUp();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    std::fflush(stderr);
    if (logger_) logger_->error("Failed to setup app: {}", e.what());
    return SETUP_FAILED_EXIT_STATUS;
  }
  running_ = true;
  return 0;
}

void HostShell::setUp() {
  logger_ = makeLogger();
  logger_->info("{} {} starting", HostConfig::PRODUCT_NAME, HostConfig::VERSION);
  console_ = std::make_unique<LogConsole>(logger_);
  prepare();

  secrets_ = makeSecretStore();
  vault_ = std::make_unique<TokenVault>(*secrets_);

  window_.emplace(makeWindow());
  trayMenu_ = std::make_unique<TrayMenu>(window_->control, window_->prestart, events_,
                                         [this](int status) { requestExit(status); });
  makeTray(*trayMenu_);
  Notifier& notifier = makeNotifier();

  core_ = startCore_(HostParts{loop_, *vault_, events_, window_->control, window_->page, notifier,
                               *console_, configFolder()});
  logger_->info("ready");
  ready();
}

// The core first: it uses the window, the notifier, the vault and the events.
void HostShell::tearDown() {
  core_.reset();
  dropTray();
  trayMenu_.reset();
  window_.reset();
  dropWindow();
}

void HostShell::showAgain() {
  spdlog::info("started again: showing the window");
  if (window_) show_main_window(window_->control);
}

void HostShell::requestExit(int status) {
  logger_->info("exit requested ({})", status);
  logger_->flush();
  instance_.quit(status);
}

}  // namespace orvalia::host
