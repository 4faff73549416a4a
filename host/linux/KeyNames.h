#pragma once

#include <cstdint>
#include <string>

#include "host/common/Accelerator.h"

namespace orvalia::host {

// The X keysym of the main key (standard X11 keysym values): lower-case letters for "A"–"Z",
// the main-block digits, the keypad digits, the function keys.
std::uint32_t x11Keysym(const Accelerator& accelerator);

// The combination as a desktop-portal trigger ("CTRL+ALT+p"): the modifier names CTRL, ALT, SHIFT
// and LOGO, then the key's xkbcommon keysym name, joined by "+".
std::string portalTrigger(const Accelerator& accelerator);

}  // namespace orvalia::host
