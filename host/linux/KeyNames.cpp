#include "host/linux/KeyNames.h"

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

// Standard X11 keysym values (X11/keysymdef.h), kept here so the table is testable without X.
constexpr std::uint32_t KEYSYM_LOWER_A = 0x61;
constexpr std::uint32_t KEYSYM_DIGIT_0 = 0x30;
constexpr std::uint32_t KEYSYM_KEYPAD_0 = 0xffb0;
constexpr std::uint32_t KEYSYM_F1 = 0xffbe;

}  // namespace

std::uint32_t x11Keysym(const Accelerator& accelerator) {
  const std::string& key = accelerator.key;
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
    return KEYSYM_LOWER_A + static_cast<std::uint32_t>(key[0] - 'A');
  }
  if (key.size() == 1 && isAsciiDigit(key[0])) {
    return KEYSYM_DIGIT_0 + static_cast<std::uint32_t>(key[0] - '0');
  }
  if (key.size() == 7 && key.substr(0, 6) == "Numpad" && isAsciiDigit(key[6])) {
    return KEYSYM_KEYPAD_0 + static_cast<std::uint32_t>(key[6] - '0');
  }
  if (int n = functionKeyNumber(key); n != 0) {
    return KEYSYM_F1 + static_cast<std::uint32_t>(n - 1);
  }
  throw HostError("unsupported key \"" + key + "\"");
}

std::string portalTrigger(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "CTRL+";
  if (accelerator.alt) out += "ALT+";
  if (accelerator.shift) out += "SHIFT+";
  if (accelerator.super) out += "LOGO+";
  const std::string& key = accelerator.key;
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
    return out + static_cast<char>(key[0] - 'A' + 'a');  // the keysym the unshifted key gives
  }
  if (key.size() == 1 && isAsciiDigit(key[0])) return out + key;
  if (key.size() == 7 && key.substr(0, 6) == "Numpad" && isAsciiDigit(key[6])) {
    return out + "KP_" + key[6];
  }
  if (functionKeyNumber(key) != 0) return out + key;
  throw HostError("unsupported key \"" + key + "\"");
}

}  // namespace orvalia::host
