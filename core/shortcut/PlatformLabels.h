#pragma once

#include <string>

namespace orvalia {

// Per-OS texts shown to the user.
struct PlatformLabels {
  std::string modifiers;        // how the modifier keys are named
  std::string defaultShortcut;  // how the default shortcut is named
  std::string locationHelp;     // where the system's location settings are
};

}  // namespace orvalia
