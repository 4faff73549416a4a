#include "host/linux/HostApp.h"

#include <glib-unix.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <orvalia/BuildConfig.h>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/common/ShowMainWindow.h"
#include "host/linux/InstallLayout.h"
#include "host/linux/Logging.h"
#include "host/linux/PrivateFiles.h"

namespace orvalia::host {

namespace {
std::filesystem::path userDir(const char* base) {
  return std::filesystem::path(base) / HostConfig::APP_ID;
}

bool developmentServerRequested() {
  const char* flag = std::getenv("ORVALIA_DEV_SERVER");
  return build::DEVELOPMENT && flag != nullptr && std::string(flag) == "1";
}
}  // namespace

HostApp::HostApp(const AssetServer& assets, GlibLoop& loop)
    : assets_(assets), loop_(loop), instance_(HostConfig::APP_ID) {}

HostApp::~HostApp() {
  // The core first: it uses the window, the notifier, the vault and the events.
  core_.reset();
  notifier_.reset();
  tray_.reset();
  trayMenu_.reset();
  window_.reset();
}

int HostApp::run(int argc, char** argv) {
  // The user's locale, which GTK would set at start-up: this process has no GTK, and GLib's
  // charset conversions and the libraries' messages follow it.
  std::setlocale(LC_ALL, "");
  PrivateFiles::restrictNew();  // before anything is written, by this process or its children
  const int status = instance_.run(
      argc, argv, [this] { return start(); },
      [this] {
        spdlog::info("started again: showing the window");
        if (window_) show_main_window(*window_);
      });
  return running_ ? exitStatus_ : status;
}

int HostApp::start() {
  try {
    setUp();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    if (logger_) logger_->error("Failed to setup app: {}", e.what());
    core_.reset();
    notifier_.reset();
    tray_.reset();
    window_.reset();
    exitStatus_ = SETUP_FAILED_EXIT_STATUS;
    running_ = true;
    return SETUP_FAILED_EXIT_STATUS;
  }
  running_ = true;
  // Ending the session sends SIGTERM: leave as from the tray, with everything taken down.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer data) -> gboolean {
        static_cast<HostApp*>(data)->requestExit(0);
        return G_SOURCE_REMOVE;
      },
      this);
  return 0;
}

void HostApp::setUp() {
  logger_ = setupLogging();
  logger_->info("{} {} starting", HostConfig::PRODUCT_NAME, HostConfig::VERSION);
  console_ = std::make_unique<LogConsole>(logger_);
  PrivateFiles::tighten({userDir(g_get_user_config_dir()), logDirectory().parent_path(),
                         logDirectory(), userDir(g_get_user_data_dir()),
                         userDir(g_get_user_cache_dir())});

  secrets_ = std::make_unique<SecretServiceStore>(loop_);
  vault_ = std::make_unique<TokenVault>(*secrets_);

  const std::filesystem::path dir = programDir();
  const std::string icon = findAppIcon(dir).string();
  if (icon.empty()) logger_->warn("application icon not found; the tray icon has no image");

  WindowProcess::Options options;
  options.program = findWindowProgram(dir).string();
  options.developmentServer = developmentServerRequested();
  options.developerTools = build::DEVELOPMENT;
  options.serviceOrigin = build::SERVICE_ORIGIN;
  options.dataDir = (userDir(g_get_user_data_dir()) / "webkit").string();
  options.cacheDir = (userDir(g_get_user_cache_dir()) / "webkit").string();
  options.iconFile = icon;
  window_ = std::make_unique<WindowProcess>(loop_, options);

  trayMenu_ = std::make_unique<TrayMenu>(*window_, *window_, events_,
                                         [this](int status) { requestExit(status); });
  tray_ = std::make_unique<StatusNotifierTray>(*trayMenu_, icon);
  notifier_ = std::make_unique<DBusNotifier>(HostConfig::PRODUCT_NAME, icon);

  core_ = startCore(HostParts{loop_, *vault_, events_, *window_, *window_, *notifier_, *console_,
                              userDir(g_get_user_config_dir())});
  logger_->info("ready");
  // Start-up leaves freed heap behind (theme, settings, the first exchanges); give it back once.
  loop_.after(TRIM_AFTER_START_MS, [] { malloc_trim(0); });
}

void HostApp::requestExit(int status) {
  logger_->info("exit requested ({})", status);
  logger_->flush();
  exitStatus_ = status;
  instance_.quit();
}

std::filesystem::path HostApp::programDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

}  // namespace orvalia::host
