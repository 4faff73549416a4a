#pragma once

#include <filesystem>

namespace orvalia::host {

// Replaces `to` with the finished file `from` so that a power cut leaves one of the two whole: the
// new file's data reaches the disk before the replace, and the replace itself after it. Throws
// std::filesystem::filesystem_error naming both paths; `to` is untouched when the replace did not
// happen. Each OS realises it in its own DurableReplace.cpp.
void durableReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvalia::host
