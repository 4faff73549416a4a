#pragma once

#include <cstdint>

#include "host/common/Accelerator.h"

namespace orvalia::host {

// An accelerator as RegisterHotKey takes it.
struct VirtualKey {
  std::uint32_t modifiers = 0;  // MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN
  std::uint32_t code = 0;       // VK_* of the main key
  bool operator==(const VirtualKey&) const = default;
};

// The modifier flags and virtual-key code of a parsed accelerator; "Super" is the Windows key.
// Throws HostError for a key outside the accelerator key names.
VirtualKey virtualKeyOf(const Accelerator& accelerator);

}  // namespace orvalia::host
