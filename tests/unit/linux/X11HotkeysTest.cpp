#include "host/linux/X11Hotkeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// Sets DISPLAY for one test and puts the old value back.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (old_) {
      setenv("DISPLAY", old_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::string failureOf(X11Hotkeys& hotkeys, const std::string& accelerator) {
  try {
    (void)hotkeys.registerHotkey(accelerator, [](HotkeyState) {});
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

TEST(X11HotkeysTest, WithoutAnXDisplayRegistrationFailsWithAClearReason) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "no X11 display"},
      {"", "no X11 display"},
      {":987654", "cannot open X11 display :987654"},
  };
  for (const auto& [display, reason] : cases) {
    SCOPED_TRACE(display == nullptr ? "(unset)" : display);
    DisplayVariable env(display);
    X11Hotkeys hotkeys;
    EXPECT_NE(failureOf(hotkeys, "Control+Alt+P").find(reason), std::string::npos);
    EXPECT_FALSE(hotkeys.isRegistered("Control+Alt+P"));
    hotkeys.unregisterHotkey("Control+Alt+P");  // nothing held: nothing to do
  }
}

TEST(X11HotkeysTest, AKeyNameNoServiceCanGrabIsRefusedBeforeAnythingElse) {
  DisplayVariable env(nullptr);
  X11Hotkeys hotkeys;
  EXPECT_NE(failureOf(hotkeys, "Control+Enter").find("unsupported key"), std::string::npos);
  EXPECT_FALSE(hotkeys.isRegistered("Control+Enter"));
}

}  // namespace
}  // namespace orvalia::host
