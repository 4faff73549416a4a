#include "host/linux/SyncedRename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orvalia::host {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

void syncPath(const std::filesystem::path& path, int flags, const char* what) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) fail(what, path, errno);
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  if (error != 0) fail(what, path, error);
}

}  // namespace

void syncedRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  syncPath(from, O_RDONLY, "cannot sync the new file");
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename", from, errno);
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  syncPath(folder, O_RDONLY | O_DIRECTORY, "cannot sync the folder");
}

}  // namespace orvalia::host
