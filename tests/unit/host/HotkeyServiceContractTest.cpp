#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/DirectHotkeys.h"
#include "tests/unit/host/HotkeyRig.h"

namespace orvalia::host {
namespace {

// Long enough for a loaded X server or Wine to deliver a press; reached only when none comes.
constexpr int PRESS_WAIT_MS = 2000;
// How long a press that must not arrive is waited for.
constexpr int QUIET_WAIT_MS = 300;

class Presses {
 public:
  std::function<void(HotkeyState)> handler() {
    return [this](HotkeyState state) { seen.push_back(state); };
  }
  std::vector<HotkeyState> seen;
};

// What one typed combination reports on this desktop.
std::vector<HotkeyState> onePress(const HotkeyRig& rig) {
  if (rig.reportsReleases()) return {HotkeyState::Pressed, HotkeyState::Released};
  return {HotkeyState::Pressed};
}

// The reason the registration failed with, "" when it succeeded.
std::string registrationFailure(
    HotkeyRig& rig, const std::string& accelerator,
    std::function<void(HotkeyState)> onEvent = [](HotkeyState) {}) {
  try {
    auto task = rig.hotkeys().registerHotkey(accelerator, std::move(onEvent));
    if (!rig.settle([&] { return task.done(); }, PRESS_WAIT_MS)) return "no answer";
    task.get();
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

// Types the combination and waits until the presses seen reach `count` (or time runs out).
void typeAndWait(HotkeyRig& rig, const std::string& accelerator, const Presses& presses,
                 std::size_t count) {
  rig.type(accelerator);
  rig.settle([&] { return presses.seen.size() >= count; }, PRESS_WAIT_MS);
}

TEST_P(HotkeyServiceContract, ACombinationIsHeldUnderAnySpellingUntilItIsUnregistered) {
  ASSERT_EQ(registrationFailure(*rig, "Alt+Control+P"), "");
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));
  EXPECT_TRUE(hotkeys.isRegistered("Alt+Control+P"));
  EXPECT_FALSE(hotkeys.isRegistered("Control+P"));
  EXPECT_FALSE(hotkeys.isRegistered("Control+Enter"));
  EXPECT_FALSE(rig->grabElsewhere("Control+Alt+P"));  // the desktop sees it held

  hotkeys.unregisterHotkey("Control+Shift+F9");  // never held: nothing happens
  hotkeys.unregisterHotkey("Control+Enter");     // not a combination at all
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));

  hotkeys.unregisterHotkey("Control+Alt+P");
  EXPECT_FALSE(hotkeys.isRegistered("Alt+Control+P"));
  EXPECT_TRUE(rig->grabElsewhere("Control+Alt+P"));  // and given back
  rig->releaseElsewhere();

  EXPECT_EQ(registrationFailure(*rig, "Control+Alt+P"), "");  // again after the release
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));
}

TEST_P(HotkeyServiceContract, ACombinationAnotherProgramHoldsFailsWithThatReason) {
  for (const char* accelerator : {"Control+Alt+P", "Shift+Super+Numpad7", "Control+F12"}) {
    SCOPED_TRACE(accelerator);
    ASSERT_TRUE(rig->grabElsewhere(accelerator));
    EXPECT_EQ(registrationFailure(*rig, accelerator),
              std::string("another program already holds the shortcut ") + accelerator);
    EXPECT_FALSE(hotkeys.isRegistered(accelerator));

    rig->releaseElsewhere();
    EXPECT_EQ(registrationFailure(*rig, accelerator), "");
    EXPECT_TRUE(hotkeys.isRegistered(accelerator));
    hotkeys.unregisterHotkey(accelerator);
  }
}

TEST_P(HotkeyServiceContract, AnUnknownKeyNameIsRefusedAndNothingIsHeld) {
  for (const char* accelerator : {"Control+Enter", "Control+F25", "P", "Ctrl+P"}) {
    SCOPED_TRACE(accelerator);
    EXPECT_NE(registrationFailure(*rig, accelerator).find(accelerator), std::string::npos);
    EXPECT_FALSE(hotkeys.isRegistered(accelerator));
  }
}

TEST_P(HotkeyServiceContract, EachPressOfACombinationReachesItsHandlerOnly) {
  Presses panic;
  Presses settings;
  ASSERT_EQ(registrationFailure(*rig, "Control+Alt+P", panic.handler()), "");
  ASSERT_EQ(registrationFailure(*rig, "Control+Shift+Numpad3", settings.handler()), "");
  const auto one = onePress(*rig);

  typeAndWait(*rig, "Control+Alt+P", panic, one.size());
  typeAndWait(*rig, "Control+Alt+P", panic, 2 * one.size());
  auto twice = one;
  twice.insert(twice.end(), one.begin(), one.end());
  EXPECT_EQ(panic.seen, twice);
  EXPECT_TRUE(settings.seen.empty());

  rig->type("Control+P");  // not a combination held
  typeAndWait(*rig, "Control+Shift+Numpad3", settings, one.size());
  EXPECT_EQ(settings.seen, one);
  EXPECT_EQ(panic.seen, twice);

  hotkeys.unregisterHotkey("Control+Alt+P");
  rig->type("Control+Alt+P");
  rig->settle([] { return false; }, QUIET_WAIT_MS);
  EXPECT_EQ(panic.seen, twice);
}

TEST_P(HotkeyServiceContract, RegisteringAHeldCombinationAgainOnlyReplacesItsHandler) {
  Presses first;
  Presses second;
  ASSERT_EQ(registrationFailure(*rig, "Control+Alt+P", first.handler()), "");
  ASSERT_EQ(registrationFailure(*rig, "Alt+Control+P", second.handler()), "");
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));
  EXPECT_FALSE(rig->grabElsewhere("Control+Alt+P"));

  typeAndWait(*rig, "Control+Alt+P", second, onePress(*rig).size());
  EXPECT_EQ(second.seen, onePress(*rig));
  EXPECT_TRUE(first.seen.empty());
}

TEST_P(HotkeyServiceContract, AHandlerMayUnregisterItsOwnCombination) {
  int presses = 0;
  ASSERT_EQ(registrationFailure(*rig, "Alt+F7",
                                [&](HotkeyState) {
                                  ++presses;
                                  hotkeys.unregisterHotkey("Alt+F7");
                                }),
            "");
  rig->type("Alt+F7");
  rig->settle([&] { return presses == 1; }, PRESS_WAIT_MS);
  rig->settle([] { return false; }, QUIET_WAIT_MS);  // a release, if reported, reaches no one
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(hotkeys.isRegistered("Alt+F7"));
  EXPECT_TRUE(rig->grabElsewhere("Alt+F7"));
  rig->releaseElsewhere();
}

// The shared book-keeping over a scripted desktop: combinations other programs hold are refused,
// and a typed combination held here is a press and a release.
class ScriptedDesktopHotkeys final : public DirectHotkeys {
 public:
  std::set<std::string> grabbed;  // by this program, canonical names
  std::set<std::string> others;   // by other programs

  void type(const std::string& accelerator) {
    const std::string canonical = parseAccelerator(accelerator).canonical();
    if (grabbed.count(canonical) == 0) return;
    deliver(canonical, HotkeyState::Pressed);
    if (grabbed.count(canonical) != 0) deliver(canonical, HotkeyState::Released);
  }

 private:
  void grab(const Accelerator&, const std::string& canonical,
            const std::string& accelerator) override {
    if (others.count(canonical) != 0) {
      throw HostError("another program already holds the shortcut " + accelerator);
    }
    grabbed.insert(canonical);
  }
  void release(const std::string& canonical) override { grabbed.erase(canonical); }
};

class ScriptedDesktopRig final : public HotkeyRig {
 public:
  HotkeyService& hotkeys() override { return hotkeys_; }
  bool settle(const std::function<bool()>& done, int) override { return done(); }
  void type(const std::string& accelerator) override { hotkeys_.type(accelerator); }
  bool grabElsewhere(const std::string& accelerator) override {
    const std::string canonical = parseAccelerator(accelerator).canonical();
    if (hotkeys_.grabbed.count(canonical) != 0) return false;
    hotkeys_.others.insert(canonical);
    return true;
  }
  void releaseElsewhere() override { hotkeys_.others.clear(); }
  bool reportsReleases() const override { return true; }

 private:
  ScriptedDesktopHotkeys hotkeys_;
};

INSTANTIATE_TEST_SUITE_P(ScriptedDesktop, HotkeyServiceContract,
                         testing::Values(HotkeyRealisation{
                             "ScriptedDesktop",
                             [] { return std::make_unique<ScriptedDesktopRig>(); }}),
                         hotkeysName);

}  // namespace
}  // namespace orvalia::host
