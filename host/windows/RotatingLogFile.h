#pragma once

#include <windows.h>

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <filesystem>
#include <mutex>

namespace orvalia::host {

// A size-rotated log file opened by its UTF-16 path, so a profile folder with any characters
// works: "x.log" is renamed "x.1.log" (and so on up to the number kept) when the next record
// would take it past the limit.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens the file for appending, creating it; throws HostError when it cannot.
  RotatingLogFile(std::filesystem::path file, std::size_t limitBytes, std::size_t filesKept);
  ~RotatingLogFile() override;
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // The name of the index-th older file: "x.log" → "x.1.log".
  static std::filesystem::path rotatedName(const std::filesystem::path& file, std::size_t index);

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

 private:
  void open(bool truncate);
  void rotate();

  std::filesystem::path file_;
  std::size_t limitBytes_;
  std::size_t filesKept_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::size_t size_ = 0;
};

}  // namespace orvalia::host
