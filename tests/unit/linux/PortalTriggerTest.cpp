#include <gtest/gtest.h>

#include "host/linux/KeyNames.h"

namespace orvalia::host {
namespace {

TEST(PortalTriggerTest, NamesModifiersAndTheKeysymTheKeyGives) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Alt+P", "CTRL+ALT+p"},  // the default
      {"Alt+Control+P", "CTRL+ALT+p"},  // capture order does not matter
      {"Shift+Super+A", "SHIFT+LOGO+a"}, {"Control+Alt+Shift+Super+Z", "CTRL+ALT+SHIFT+LOGO+z"},
      {"Control+0", "CTRL+0"},           {"Alt+9", "ALT+9"},
      {"Control+Numpad0", "CTRL+KP_0"},  {"Super+Numpad7", "LOGO+KP_7"},
      {"Control+F1", "CTRL+F1"},         {"Shift+F24", "SHIFT+F24"},
  };
  for (const auto& [accelerator, trigger] : cases) {
    SCOPED_TRACE(accelerator);
    EXPECT_EQ(portalTrigger(parseAccelerator(accelerator)), trigger);
  }
}

}  // namespace
}  // namespace orvalia::host
