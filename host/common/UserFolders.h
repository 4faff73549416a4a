#pragma once

#include <filesystem>

namespace orvalia::host {

// Where this program is and where it keeps its user's files, as this OS names them; each throws
// HostError when the OS names no such place.

// The running program's executable, an absolute path.
std::filesystem::path programPath();
// The settings record's folder; it roams with the profile where the OS has one that does.
std::filesystem::path configFolder();
// The log files' folder, machine-local.
std::filesystem::path logFolder();

}  // namespace orvalia::host
