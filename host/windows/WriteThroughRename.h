#pragma once

#include <filesystem>

namespace orvalia::host {

// The settings store's last step on Windows: flushes the finished temporary file to the disk,
// then moves it over the record with a write-through replace, so a power cut leaves the old or
// the new record. Throws std::filesystem::filesystem_error when either step fails.
void writeThroughRename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvalia::host
