#include "host/linux/PrivateFiles.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvalia::host {

namespace {

constexpr mode_t OTHERS_ACCESS = S_IRWXG | S_IRWXO;

// lstat, so a symbolic link planted in place of our file is never followed.
void tightenOne(const std::filesystem::path& path, bool folder) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;  // gone: nothing to protect
  const bool kindMatches = folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
  if (!kindMatches || info.st_uid != ::geteuid() || (info.st_mode & OTHERS_ACCESS) == 0) return;
  const mode_t mode = info.st_mode & 07777 & ~OTHERS_ACCESS;
  if (::chmod(path.c_str(), mode) != 0) {
    spdlog::warn("cannot make {} private: {}", path.string(), std::strerror(errno));
    return;
  }
  spdlog::info("made {} private (mode {:o} was {:o})", path.string(), mode, info.st_mode & 07777);
}

}  // namespace

void PrivateFiles::restrictNew() {
  ::umask(OTHERS_ACCESS);
}

void PrivateFiles::tighten(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    tightenOne(folder, true);
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      tightenOne(it->path(), false);
    }
  }
}

}  // namespace orvalia::host
