#pragma once

#include <filesystem>

namespace orvalia::host {

// Replaces `to` with `from` so that a power cut leaves one of the two whole: the new file's data
// reaches the disk before the rename, and the folder's entry after it. Throws
// std::filesystem::filesystem_error; `to` is untouched when the rename did not happen.
void syncedRename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvalia::host
