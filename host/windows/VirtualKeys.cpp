#include "host/windows/VirtualKeys.h"

#include <windows.h>

#include <string_view>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

// Letters and main-block digits have the virtual-key code of their upper-case ASCII character;
// the keypad digits and the function keys are contiguous runs.
std::uint32_t keyCodeOf(std::string_view key) {
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || isAsciiDigit(key[0]))) {
    return static_cast<std::uint32_t>(key[0]);
  }
  if (key.size() == 7 && key.substr(0, 6) == "Numpad" && isAsciiDigit(key[6])) {
    return VK_NUMPAD0 + static_cast<std::uint32_t>(key[6] - '0');
  }
  if (int n = functionKeyNumber(key); n != 0) {
    return VK_F1 + static_cast<std::uint32_t>(n - 1);
  }
  throw HostError("unsupported key \"" + std::string(key) + "\"");
}

}  // namespace

VirtualKey virtualKeyOf(const Accelerator& accelerator) {
  VirtualKey vk;
  if (accelerator.control) vk.modifiers |= MOD_CONTROL;
  if (accelerator.alt) vk.modifiers |= MOD_ALT;
  if (accelerator.shift) vk.modifiers |= MOD_SHIFT;
  if (accelerator.super) vk.modifiers |= MOD_WIN;
  vk.code = keyCodeOf(accelerator.key);
  return vk;
}

}  // namespace orvalia::host
