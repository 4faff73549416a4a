#include "host/common/DurableReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvalia::host {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& from,
                       const std::filesystem::path& to, int error) {
  throw std::filesystem::filesystem_error(what, from, to,
                                          std::error_code(error, std::generic_category()));
}

// fsync of a file or folder; the errno of the failed step, or 0.
int syncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

// The rename is atomic; the folder's fsync makes its new entry durable.
void durableReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int error = syncPath(from, O_RDONLY); error != 0) {
    fail("cannot sync the new file", from, to, error);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace the file", from, to, errno);
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  if (int error = syncPath(folder, O_RDONLY | O_DIRECTORY); error != 0) {
    fail("cannot sync the folder", from, to, error);
  }
}

}  // namespace orvalia::host
