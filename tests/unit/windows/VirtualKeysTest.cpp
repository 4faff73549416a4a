/*
 * Checks the translation from accelerator text to the virtual-key code and MOD_ flags that
 * RegisterHotKey takes. Two tests go through the parser by way of one helper; the third fills in
 * the parsed form by hand, so that a bad key name reaches the translation itself whatever the
 * parser would make of it.
 */
#include "host/windows/VirtualKeys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

VirtualKey of(const std::string& accelerator) {
  return virtualKeyOf(parseAccelerator(accelerator));
}

// Every expected code is the Windows header's constant (letters and digits are documented as
// their ASCII upper-case character), never our own arithmetic.
TEST(VirtualKeysTest, EveryKeyNameMapsToItsVirtualKeyCode) {
  const std::pair<const char*, UINT> cases[] = {
      {"A", 0x41},
      {"P", 0x50},
      {"Z", 0x5A},
      {"0", 0x30},
      {"5", 0x35},
      {"9", 0x39},
      {"Numpad0", VK_NUMPAD0},
      {"Numpad1", VK_NUMPAD1},
      {"Numpad2", VK_NUMPAD2},
      {"Numpad3", VK_NUMPAD3},
      {"Numpad4", VK_NUMPAD4},
      {"Numpad5", VK_NUMPAD5},
      {"Numpad6", VK_NUMPAD6},
      {"Numpad7", VK_NUMPAD7},
      {"Numpad8", VK_NUMPAD8},
      {"Numpad9", VK_NUMPAD9},
      {"F1", VK_F1},
      {"F2", VK_F2},
      {"F3", VK_F3},
      {"F4", VK_F4},
      {"F5", VK_F5},
      {"F6", VK_F6},
      {"F7", VK_F7},
      {"F8", VK_F8},
      {"F9", VK_F9},
      {"F10", VK_F10},
      {"F11", VK_F11},
      {"F12", VK_F12},
      {"F13", VK_F13},
      {"F14", VK_F14},
      {"F15", VK_F15},
      {"F16", VK_F16},
      {"F17", VK_F17},
      {"F18", VK_F18},
      {"F19", VK_F19},
      {"F20", VK_F20},
      {"F21", VK_F21},
      {"F22", VK_F22},
      {"F23", VK_F23},
      {"F24", VK_F24},
  };
  for (const auto& [key, code] : cases) {
    SCOPED_TRACE(key);
    // Each name is joined to Control before parsing, so F24 goes in as Control+F24. Only the code
    // is compared here.
    EXPECT_EQ(of(std::string("Control+") + key).code, code);
  }
}

TEST(VirtualKeysTest, ModifiersMapToHotkeyFlagsWithSuperAsTheWindowsKey) {
  // Order and repetition make no difference: Alt+Control+Alt+P must give the same two flags as
  // Control+Alt+P.
  const std::pair<const char*, UINT> cases[] = {
      {"Control+P", MOD_CONTROL},
      {"Alt+P", MOD_ALT},
      {"Shift+P", MOD_SHIFT},
      {"Super+P", MOD_WIN},
      {"Control+Alt+P", MOD_CONTROL | MOD_ALT},
      {"Alt+Control+Alt+P", MOD_CONTROL | MOD_ALT},
      {"Control+Alt+Shift+Super+P", MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN},
  };
  for (const auto& [accelerator, flags] : cases) {
    SCOPED_TRACE(accelerator);
    const VirtualKey vk = of(accelerator);
    EXPECT_EQ(vk.modifiers, flags);
    EXPECT_EQ(vk.code, 0x50u);
  }
}

TEST(VirtualKeysTest, AKeyOutsideTheKeyNamesIsRefused) {
  // Near misses for the most part: F0 and F25 lie just outside F1 to F24, F01 has a leading zero,
  // Numpad10 a second digit, and a is the lower case of a valid name.
  for (const char* key : {"F25", "F0", "F01", "Numpad", "Numpad10", "a", "Enter", ""}) {
    SCOPED_TRACE(key);
    Accelerator acc;
    acc.control = true;
    acc.key = key;
    EXPECT_THROW(virtualKeyOf(acc), HostError);
  }
}

}  // namespace
}  // namespace orvalia::host
