#include "host/linux/OsShell.h"

#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <orvalia/BuildConfig.h>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/common/UserFolders.h"
#include "host/linux/InstallLayout.h"
#include "host/linux/Logging.h"
#include "host/linux/PrivateFiles.h"
#include "host/linux/SecretServiceStore.h"

namespace orvalia::host {

namespace {
std::filesystem::path userDir(const char* base) {
  return std::filesystem::path(base) / HostConfig::APP_ID;
}

// Empty when the system does not tell: the window program and the icon are then not found.
std::filesystem::path programDir() {
  try {
    return programPath().parent_path();
  } catch (const HostError&) {
    return {};
  }
}

bool developmentServerRequested() {
  const char* flag = std::getenv("ORVALIA_DEV_SERVER");
  return build::DEVELOPMENT && flag != nullptr && std::string(flag) == "1";
}
}  // namespace

OsShell::OsShell(SingleInstance& instance, GlibLoop& loop)
    : HostShell(instance, loop, &startCore), loop_(loop) {}

OsShell::~OsShell() = default;

std::shared_ptr<spdlog::logger> OsShell::makeLogger() {
  return setupLogging();
}

void OsShell::prepare() {
  PrivateFiles::tighten({configFolder(), logFolder().parent_path(), logFolder(),
                         userDir(g_get_user_data_dir()), userDir(g_get_user_cache_dir())});
}

std::unique_ptr<SecretStore> OsShell::makeSecretStore() {
  return std::make_unique<SecretServiceStore>(loop_);
}

HostShell::Window OsShell::makeWindow() {
  const std::filesystem::path dir = programDir();
  icon_ = findAppIcon(dir).string();
  if (icon_.empty()) logger().warn("application icon not found; the tray icon has no image");
  WindowProcess::Options options;
  options.program = findWindowProgram(dir).string();
  options.developmentServer = developmentServerRequested();
  options.developerTools = build::DEVELOPMENT;
  options.serviceOrigin = build::SERVICE_ORIGIN;
  options.dataDir = (userDir(g_get_user_data_dir()) / "webkit").string();
  options.cacheDir = (userDir(g_get_user_cache_dir()) / "webkit").string();
  options.iconFile = icon_;
  window_ = std::make_unique<WindowProcess>(loop_, options);
  return Window{*window_, *window_, *window_};
}

void OsShell::makeTray(TrayMenu& menu) {
  tray_ = std::make_unique<StatusNotifierTray>(menu, icon_);
}

Notifier& OsShell::makeNotifier() {
  notifier_ = std::make_unique<DBusNotifier>(HostConfig::PRODUCT_NAME, icon_);
  return *notifier_;
}

void OsShell::ready() {
  // Start-up leaves freed heap behind (theme, settings, the first exchanges); give it back once.
  loop_.after(TRIM_AFTER_START_MS, [] { malloc_trim(0); });
  // Ending the session sends SIGTERM: leave as from the tray, with everything taken down.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer data) -> gboolean {
        static_cast<OsShell*>(data)->requestExit(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

void OsShell::dropTray() {
  notifier_.reset();
  tray_.reset();
}

void OsShell::dropWindow() {
  window_.reset();
}

}  // namespace orvalia::host
