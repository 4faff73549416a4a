#pragma once

#include <filesystem>

namespace orvalia::host {

// The per-user folders of this program; throw HostError when Windows does not name the base.

// %LOCALAPPDATA%\app.redorvalia.desktop (machine-local: logs).
std::filesystem::path localAppFolder();
// %APPDATA%\app.redorvalia.desktop (roams with the profile: the settings record).
std::filesystem::path roamingAppFolder();

}  // namespace orvalia::host
