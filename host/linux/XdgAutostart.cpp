#include "host/linux/XdgAutostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/errors/Errors.h"
#include "host/linux/AutostartEntry.h"

namespace orvalia::host {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path autostartDir, fs::path executable)
    : file_(std::move(autostartDir) / AUTOSTART_FILE_NAME), executable_(std::move(executable)) {}

void XdgAutostart::enable() {
  const std::string text = autostartEntryText(executable_);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) throw HostError("cannot create " + file_.parent_path().string() + ": " + ec.message());
  // A log-on that reads a half-written entry would not start the program: write, then rename.
  fs::path temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw HostError("cannot write " + temp.string());
  }
  fs::rename(temp, file_, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw HostError("cannot replace " + file_.string());
  }
}

bool XdgAutostart::isEnabled() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return autostartEntryNames(text.str(), executable_);
}

fs::path XdgAutostart::defaultDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && fs::path(config).is_absolute()) return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

}  // namespace orvalia::host
