#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/core/ControllerRig.h"

namespace orvalia {
namespace {

std::string heldText(const std::string& accelerator) {
  return "No se pudo registrar el atajo " + accelerator +
         ": probablemente otra aplicación ya lo usa. Elige otra combinación.";
}

// An unregistered device (no HTTP at start) with the default shortcut registered.
struct ShortcutRig : ControllerRig {
  ShortcutRig() {
    started();
    platform.calls.clear();
    console.clear();
  }
};

TEST(ControllerShortcutTest, NewShortcutReplacesTheOldOneAndIsStored) {
  ShortcutRig rig;

  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Super+Shift+F12")), std::nullopt);

  EXPECT_EQ(rig.platform.calls,
            (std::vector<std::string>{"unregisterShortcut Control+Alt+P",
                                      "registerShortcut Super+Shift+F12", "saveSettings"}));
  EXPECT_EQ(rig.state().shortcut, "Super+Shift+F12");
  EXPECT_EQ(rig.platform.memorySettings.toJsonText(), R"({"shortcut":"Super+Shift+F12"})");
  EXPECT_EQ(
      rig.console.lines(),
      (std::vector<ConsoleLine>{{"warn", "[shortcut] registrado: Super+Shift+F12", std::nullopt}}));
  EXPECT_FALSE(rig.platform.press("Control+Alt+P"));
  EXPECT_TRUE(rig.platform.press("Super+Shift+F12"));
}

TEST(ControllerShortcutTest, RefusedShortcutRestoresThePreviousOne) {
  ShortcutRig rig;
  rig.platform.heldByOthers = {"Control+Alt+X"};
  const auto state = rig.state();

  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+X")), heldText("Control+Alt+X"));

  EXPECT_EQ(rig.platform.calls, (std::vector<std::string>{"unregisterShortcut Control+Alt+P",
                                                          "registerShortcut Control+Alt+X",
                                                          "registerShortcut Control+Alt+P"}));
  EXPECT_EQ(rig.state(), state);
  EXPECT_TRUE(rig.platform.shortcuts.count("Control+Alt+P"));

  // The restored accelerator is active again: choosing it is a no-op.
  rig.platform.calls.clear();
  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+P")), std::nullopt);
  EXPECT_EQ(rig.platform.calls, std::vector<std::string>{});
}

TEST(ControllerShortcutTest, ADesktopRefusingShortcutsGivesItsReasonForAChange) {
  const std::string reason =
      "El atajo se rechazó en el diálogo del escritorio; el atajo de pánico no está disponible.";
  ShortcutRig rig;
  rig.platform.noShortcuts = reason;
  const auto state = rig.state();

  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+X")), reason);
  EXPECT_EQ(rig.state(), state);
  EXPECT_EQ(rig.platform.calls, (std::vector<std::string>{"unregisterShortcut Control+Alt+P",
                                                          "registerShortcut Control+Alt+X",
                                                          "registerShortcut Control+Alt+P"}));
}

TEST(ControllerShortcutTest, FailedRestoreLeavesNoActiveShortcut) {
  ShortcutRig rig;
  rig.platform.failing = {"unregisterShortcut"};  // ignored
  rig.platform.heldByOthers = {"Control+Alt+X", "Control+Alt+P"};

  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+X")), heldText("Control+Alt+X"));

  // Nothing is active any more, so the same accelerator is tried again rather than skipped.
  rig.platform.heldByOthers.clear();
  rig.platform.calls.clear();
  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+P")), std::nullopt);
  EXPECT_EQ(rig.platform.calls,
            (std::vector<std::string>{"registerShortcut Control+Alt+P", "saveSettings"}));
}

TEST(ControllerShortcutTest, InvalidOrUnchangedShortcutTouchesNothing) {
  struct Case {
    const char* os;
    const char* accelerator;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"windows", "Control+Shift",
       "El atajo debe incluir al menos un modificador (Ctrl, Alt, Shift o Win) y una tecla."},
      {"macos", "P",
       "El atajo debe incluir al menos un modificador (Control, Option, Shift o Command) y una "
       "tecla."},
      {"linux", "Super",
       "El atajo debe incluir al menos un modificador (Ctrl, Alt, Shift o Super) y una tecla."},
      {"windows", "Control+Alt+P", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    ControllerRig rig;
    rig.platform.osKind = c.os;
    rig.started();
    rig.platform.calls.clear();

    EXPECT_EQ(rig.finish(rig.controller->setShortcut(c.accelerator)), c.result);
    EXPECT_TRUE(rig.platform.calls.empty());
    EXPECT_EQ(rig.state().shortcut, "Control+Alt+P");
  }
}

TEST(ControllerShortcutTest, SuccessfulChangeClearsTheStartError) {
  ControllerRig rig;
  rig.platform.heldByOthers = {"Control+Alt+P"};
  rig.started();
  ASSERT_EQ(rig.state().shortcutError, heldText("Control+Alt+P"));
  rig.platform.calls.clear();

  EXPECT_EQ(rig.finish(rig.controller->setShortcut("Control+Alt+O")), std::nullopt);

  EXPECT_EQ(rig.state().shortcutError, std::nullopt);
  EXPECT_EQ(rig.state().shortcut, "Control+Alt+O");
  EXPECT_FALSE(rig.platform.called("unregisterShortcut"));  // nothing was active
}

}  // namespace
}  // namespace orvalia
