/*
 * Checks how key combinations are read from text. The strict reader takes the program's own names
 * and throws a HostError saying what is wrong, while the reader of trigger descriptions accepts
 * other spellings and gives nothing when unsure. Both lead to one canonical text with the
 * modifiers in the order Control, Alt, Shift, Super, so equal combinations compare as equal
 * strings.
 */
#include "host/common/Accelerator.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

TEST(AcceleratorTest, CanonicalFormIgnoresOrderAndRepeats) {
  EXPECT_EQ(parseAccelerator("Shift+Alt+Control+Alt+P").canonical(), "Control+Alt+Shift+P");
  EXPECT_EQ(parseAccelerator("Super+Control+F5").canonical(), "Control+Super+F5");
}

TEST(AcceleratorTest, RefusesWhatCannotBeGrabbedWithANamedReason) {
  // The second text is a fragment to be found in the message. The last piece is read as the key,
  // so "Control+Shift" fails for its key, not for its modifiers.
  const std::pair<const char*, const char*> cases[] = {
      {"P", "modifier"},                // no modifier
      {"", "modifier"},                 //
      {"Control+", "unsupported key"},  // empty key
      {"Ctrl+P", "unknown modifier"},   // not a modifier name
      {"control+alt+p", "unknown modifier"},
      {"Control+p", "unsupported key"},  // key names are capitals
      {"Control+F25", "unsupported key"},
      {"Control+F0", "unsupported key"},
      {"Control+F01", "unsupported key"},
      {"Control+Numpad10", "unsupported key"},
      {"Control+Space", "unsupported key"},
      {"Control+Enter", "unsupported key"},
      {"Control+Shift", "unsupported key"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      parseAccelerator(text);
      // Only records the failure, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
    // The same refusal without an exception, for callers that just need to know.
    EXPECT_EQ(canonicalAccelerator(text), std::nullopt);
  }
  EXPECT_EQ(canonicalAccelerator("Super+Control+F5"), "Control+Super+F5");
}

TEST(AcceleratorTest, TriggerDescriptionsReadBackAsTheCombinationTheyName) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"Ctrl+Alt+P", "Control+Alt+P"},      // how KDE describes the default
      {"Meta+Shift+F9", "Shift+Super+F9"},  // another order, the Super key's Qt name
      {"CTRL+ALT+p", "Control+Alt+P"},      // the portal's own trigger form
      {"control+KP_5", "Control+Numpad5"},  //
      {"Ctrl+Alt+Return", std::nullopt},    // a key this program cannot choose
      {"Ctrl+Num+5", std::nullopt},         // Qt's keypad: unknown, so not compared
      {"Press Ctrl+Alt+P", std::nullopt},   // another wording
      {"P", std::nullopt},                  // no modifier
      {"", std::nullopt},
  };
  for (const auto& [description, canonical] : cases) {
    SCOPED_TRACE(description);
    const auto parsed = parseTriggerDescription(description);
    // An empty result means "cannot be compared", not "different".
    ASSERT_EQ(parsed.has_value(), canonical.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->canonical(), *canonical);
    }
  }
  EXPECT_EQ(displayText(parseAccelerator("Shift+Control+F9")), "Control + Shift + F9");
}

}  // namespace
}  // namespace orvalia::host
