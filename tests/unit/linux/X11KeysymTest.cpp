#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "host/linux/KeyNames.h"

namespace orvalia::host {
namespace {

struct KeyCase {
  const char* text;
  bool control, alt, shift, super;
  std::uint32_t keysym;
};

// Checked against the X11 keysym header, not against our own table.
TEST(X11KeysymTest, MapsModifiersAndEveryKeyFamilyToX11Keysyms) {
  const KeyCase cases[] = {
      {"Control+Alt+P", true, true, false, false, XK_p},
      {"Alt+Control+P", true, true, false, false, XK_p},
      {"Control+Control+A", true, false, false, false, XK_a},
      {"Shift+Z", false, false, true, false, XK_z},
      {"Super+0", false, false, false, true, XK_0},
      {"Control+9", true, false, false, false, XK_9},
      {"Alt+Numpad0", false, true, false, false, XK_KP_0},
      {"Alt+Numpad9", false, true, false, false, XK_KP_9},
      {"Control+F1", true, false, false, false, XK_F1},
      {"Control+F12", true, false, false, false, XK_F12},
      {"Control+Alt+Shift+Super+F24", true, true, true, true, XK_F24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Accelerator acc = parseAccelerator(c.text);
    EXPECT_EQ(acc.control, c.control);
    EXPECT_EQ(acc.alt, c.alt);
    EXPECT_EQ(acc.shift, c.shift);
    EXPECT_EQ(acc.super, c.super);
    EXPECT_EQ(x11Keysym(acc), c.keysym);
  }
}

}  // namespace
}  // namespace orvalia::host
