#include "host/common/UserFolders.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"

namespace orvalia::host {

namespace fs = std::filesystem;

fs::path programPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw HostError("cannot find this program's path: " + ec.message());
  return exe;
}

fs::path configFolder() {
  return fs::path(g_get_user_config_dir()) / HostConfig::APP_ID;
}

// $XDG_STATE_HOME/app.redorvalia.desktop/logs (~/.local/state when XDG_STATE_HOME is unset).
fs::path logFolder() {
  fs::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = fs::path(home != nullptr ? home : "/tmp") / ".local" / "state";
  }
  return state / HostConfig::APP_ID / "logs";
}

}  // namespace orvalia::host
