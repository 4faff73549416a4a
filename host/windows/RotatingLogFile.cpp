#include "host/windows/RotatingLogFile.h"

#include <string>

#include "core/errors/Errors.h"

namespace orvalia::host {

RotatingLogFile::RotatingLogFile(std::filesystem::path file, std::size_t limitBytes,
                                 std::size_t filesKept)
    : file_(std::move(file)), limitBytes_(limitBytes), filesKept_(filesKept) {
  open(false);
}

RotatingLogFile::~RotatingLogFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::filesystem::path RotatingLogFile::rotatedName(const std::filesystem::path& file,
                                                   std::size_t index) {
  std::filesystem::path name = file.parent_path() / file.stem();
  name += L"." + std::to_wstring(index);
  name += file.extension();
  return name;
}

void RotatingLogFile::open(bool truncate) {
  // Readers may keep the file open while it is written and renamed.
  handle_ = CreateFileW(file_.c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    throw HostError("cannot open the log file (Windows error " + std::to_string(GetLastError()) +
                    ")");
  }
  LARGE_INTEGER end{};
  SetFilePointerEx(handle_, LARGE_INTEGER{}, &end, FILE_END);
  size_ = static_cast<std::size_t>(end.QuadPart);
}

void RotatingLogFile::rotate() {
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  bool movedAside = false;
  for (std::size_t index = filesKept_; index >= 1; --index) {
    const auto from = index == 1 ? file_ : rotatedName(file_, index - 1);
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const bool moved =
        MoveFileExW(from.c_str(), rotatedName(file_, index).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (index == 1) movedAside = moved;
  }
  // When the file could not be moved aside it starts again empty: the limit holds either way.
  open(!movedAside);
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& message) {
  spdlog::memory_buf_t text;
  formatter_->format(message, text);
  if (size_ > 0 && size_ + text.size() > limitBytes_) rotate();
  DWORD written = 0;
  if (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    throw HostError("cannot write the log file (Windows error " + std::to_string(GetLastError()) +
                    ")");
  }
  size_ += written;
}

void RotatingLogFile::flush_() {
  // Records go to the system with every write; nothing is buffered here.
}

}  // namespace orvalia::host
