#pragma once

#include <filesystem>

namespace orvalia::host {

// Where the program finds the files it ships with, given the folder of its own executable: next
// to it in the build tree, or under the install prefix once installed (bin/red-orvalia with
// libexec/red-orvalia/ and share/red-orvalia/ beside bin/).

inline constexpr const char* WINDOW_PROGRAM = "red-orvalia-window";

// The window process's executable: the first of the two places that has it, else the one next
// to the program (so a failed start names a real candidate).
std::filesystem::path findWindowProgram(const std::filesystem::path& programDir);

// The application icon (icons/icon.png), or empty when neither place has it.
std::filesystem::path findAppIcon(const std::filesystem::path& programDir);

}  // namespace orvalia::host
