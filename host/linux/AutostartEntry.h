#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalia::host {

// The XDG autostart entry ("app.redorvalia.desktop.desktop") that starts the program at log-on.

inline constexpr const char* AUTOSTART_FILE_NAME = "app.redorvalia.desktop.desktop";
inline constexpr const char* HIDDEN_ARGUMENT = "--hidden";

// One argument of an Exec line, quoted when it holds a reserved character, with the string-level
// escapes of a desktop-entry value applied; throws HostError for a newline or other control
// character, which an Exec line cannot carry.
std::string quoteExecArgument(std::string_view argument);

// The entry's text: starts `executable` (an absolute path) with "--hidden".
std::string autostartEntryText(const std::filesystem::path& executable);

// The arguments of an Exec value (quotes and escapes undone); empty when it is malformed.
std::vector<std::string> parseExecArguments(std::string_view execValue);

// Whether the text is an active entry naming `executable`: in the "Desktop Entry" group, not
// Hidden=true, not disabled, and its Exec's first argument is that path.
bool autostartEntryNames(std::string_view text, const std::filesystem::path& executable);

}  // namespace orvalia::host
