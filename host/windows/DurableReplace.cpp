#include "host/common/DurableReplace.h"

#include <windows.h>

#include <system_error>

namespace orvalia::host {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& from,
                       const std::filesystem::path& to) {
  const std::error_code code(static_cast<int>(GetLastError()), std::system_category());
  throw std::filesystem::filesystem_error(what, from, to, code);
}

}  // namespace

// The flush puts the new file's data on the disk; the write-through move returns only once the
// replace itself is there.
void durableReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open the new file", from, to);
  const BOOL flushed = FlushFileBuffers(file);
  const DWORD flushError = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    SetLastError(flushError);
    fail("cannot flush the new file", from, to);
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot replace the file", from, to);
  }
}

}  // namespace orvalia::host
