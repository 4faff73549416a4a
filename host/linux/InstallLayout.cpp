#include "host/linux/InstallLayout.h"

#include <array>
#include <system_error>

#include "host/common/HostConfig.h"

namespace orvalia::host {

namespace fs = std::filesystem;

namespace {
fs::path firstFile(const std::array<fs::path, 2>& candidates) {
  std::error_code error;
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}
}  // namespace

fs::path findWindowProgram(const fs::path& programDir) {
  const std::array<fs::path, 2> candidates{
      programDir / WINDOW_PROGRAM,
      programDir.parent_path() / "libexec" / HostConfig::PACKAGE_NAME / WINDOW_PROGRAM};
  fs::path found = firstFile(candidates);
  return found.empty() ? candidates[0] : found;
}

fs::path findAppIcon(const fs::path& programDir) {
  if (programDir.empty()) return {};
  return firstFile(
      {programDir / "icons" / "icon.png",
       programDir.parent_path() / "share" / HostConfig::PACKAGE_NAME / "icons" / "icon.png"});
}

}  // namespace orvalia::host
