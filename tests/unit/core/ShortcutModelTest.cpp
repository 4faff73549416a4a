#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/shortcut/ShortcutModel.h"

namespace orvalia {
namespace {

const std::string KEY_ERROR =
    "Esa tecla no se puede usar en el atajo. Usa una letra, un número (también del teclado "
    "numérico) o F1–F24.";
const std::string WINDOWS_HINT = "Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla.";

TEST(ShortcutModel, ValidityOfAcceleratorTexts) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"Control+Alt+P", true},
      {"Alt+Control+P", true},
      {"Super+F24", true},
      {"Control+Control+P", true},
      {"Shift+Plus", true},
      {"Super+Numpad0", true},
      {"P", false},
      {"Control+", false},
      {"Control+Shift", false},
      {"control+alt+p", false},
      {"Ctrl+P", false},
      {"", false},
      {"+P", false},
      {"Control++P", false},
      {"Control+P+", false},
      {"Control + P", false},
      {"Meta+P", false},
      {"+", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidShortcut(c.text), c.valid);
  }
}

struct CaptureCase {
  const char* name;
  KeyEvent event;
  std::optional<std::string> accelerator;
  std::optional<std::string> hint;  // with the default modifiers label
};

class CaptureTable : public testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureTable, AcceleratorAndHint) {
  const CaptureCase& c = GetParam();
  EXPECT_EQ(captureShortcut(c.event), c.accelerator);
  EXPECT_EQ(captureHint(c.event), c.hint);
  // Whatever the capture makes must be storable as it is.
  if (c.accelerator) {
    EXPECT_TRUE(isValidShortcut(*c.accelerator));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ShortcutModel, CaptureTable, testing::Values(
    CaptureCase{"ControlP", {"p", "KeyP", true, false, false, false}, "Control+P", std::nullopt},
    CaptureCase{"AltShiftDigit1", {"!", "Digit1", false, true, true, false}, "Alt+Shift+1", std::nullopt},
    CaptureCase{"ControlNumpad5", {"5", "Numpad5", true, false, false, false}, "Control+Numpad5", std::nullopt},
    CaptureCase{"WindowsKeyA", {"a", "KeyA", false, false, false, true}, "Super+A", std::nullopt},
    CaptureCase{"AllModifiersF12", {"F12", "F12", true, true, true, true}, "Control+Alt+Shift+Super+F12", std::nullopt},
    CaptureCase{"PhysicalKeyWinsOverLayout", {"a", "KeyQ", true, false, false, false}, "Control+Q", std::nullopt},
    CaptureCase{"LayoutKeyWithoutKnownCode", {"z", "", false, true, false, false}, "Alt+Z", std::nullopt},
    CaptureCase{"LayoutDigitWithoutKnownCode", {"7", "Unidentified", true, false, false, false}, "Control+7", std::nullopt},
    CaptureCase{"ControlAlone", {"Control", "ControlLeft", true, false, false, false}, std::nullopt, std::nullopt},
    CaptureCase{"AltGraphAlone", {"AltGraph", "AltRight", true, true, false, false}, std::nullopt, std::nullopt},
    CaptureCase{"MetaAlone", {"Meta", "MetaLeft", false, false, false, true}, std::nullopt, std::nullopt},
    CaptureCase{"ShiftAlone", {"Shift", "ShiftLeft", false, false, true, false}, std::nullopt, std::nullopt},
    CaptureCase{"PWithoutModifier", {"p", "KeyP", false, false, false, false}, std::nullopt, WINDOWS_HINT},
    CaptureCase{"ShiftedSymbolWithoutModifier", {"!", "Digit1", false, false, false, false}, std::nullopt, WINDOWS_HINT},
    CaptureCase{"EnterWithControl", {"Enter", "Enter", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"TabWithoutModifier", {"Tab", "Tab", false, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"SpaceWithAlt", {" ", "Space", false, true, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"ArrowWithShift", {"ArrowUp", "ArrowUp", false, false, true, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"F25", {"F25", "F25", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"F0", {"F0", "F0", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"F01", {"F01", "F01", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"LowerCaseKeyCode", {"", "Keyp", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"NonAsciiLetter", {"ñ", "Semicolon", true, false, false, false}, std::nullopt, KEY_ERROR},
    CaptureCase{"EmptyFields", {"", "", true, true, true, true}, std::nullopt, KEY_ERROR},
    CaptureCase{"EmptyFieldsNoModifier", {}, std::nullopt, KEY_ERROR}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ShortcutModel, KeyNamesOfPhysicalKeys) {
  const struct {
    const char* code;
    std::optional<std::string> name;
  } cases[] = {
      {"KeyA", "A"},
      {"KeyZ", "Z"},
      {"Digit0", "0"},
      {"Digit9", "9"},
      {"Numpad0", "Numpad0"},
      {"Numpad9", "Numpad9"},
      {"F1", "F1"},
      {"F9", "F9"},
      {"F10", "F10"},
      {"F24", "F24"},
      {"F25", std::nullopt},
      {"F100", std::nullopt},
      {"KeyAB", std::nullopt},
      {"Digit10", std::nullopt},
      {"NumpadAdd", std::nullopt},
      {"Key", std::nullopt},
      {"F", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(shortcutKey(KeyEvent{"", c.code}), c.name);
  }
}

TEST(ShortcutModel, HintNamesTheGivenModifiers) {
  const KeyEvent p{"p", "KeyP"};
  EXPECT_EQ(captureHint(p, labelsFor("macos").modifiers),
            "Incluye al menos Control, Option, Shift o Command junto con la tecla.");
}

TEST(ShortcutModel, DisplayFormSpacesEveryPlus) {
  EXPECT_EQ(displayShortcut("Control+Alt+P"), "Control + Alt + P");
  EXPECT_EQ(displayShortcut(DEFAULT_SHORTCUT), "Control + Alt + P");
  EXPECT_EQ(displayShortcut("Super+F24"), "Super + F24");
  EXPECT_EQ(displayShortcut(""), "");
}

TEST(ShortcutModel, DetectsMacInAnyLetterCase) {
  const struct {
    const char* userAgent;
    const char* os;
  } cases[] = {
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"},
      {"MAC", "macos"},
      {"xmAcx", "macos"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "windows"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "windows"},
      {"ma", "windows"},
      {"", "windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userAgent);
    EXPECT_EQ(detectOs(c.userAgent), c.os);
  }
  EXPECT_EQ(detectOs(), "windows");
}

TEST(ShortcutModel, LabelsPerOsKind) {
  const struct {
    const char* os;
    PlatformLabels labels;
  } cases[] = {
      {"windows",
       {"Ctrl, Alt, Shift o Win", "Control + Alt + P",
        "Revisa en Windows: Privacidad y seguridad → Ubicación, \"Servicios de ubicación\" y "
        "\"Permitir que las aplicaciones de escritorio accedan a tu ubicación\"."}},
      {"macos",
       {"Control, Option, Shift o Command", "Control + Option + P",
        "Revisa en macOS: Ajustes del Sistema → Privacidad y seguridad → Servicios de "
        "localización, y que \"RED Orvalia\" esté activada."}},
      {"linux",
       {"Ctrl, Alt, Shift o Super", "Control + Alt + P",
        "Revisa en la configuración del escritorio: Privacidad y seguridad → Ubicación, que "
        "\"Servicios de ubicación\" esté activado y que \"RED Orvalia\" tenga permiso."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    const PlatformLabels& got = labelsFor(c.os);
    EXPECT_EQ(got.modifiers, c.labels.modifiers);
    EXPECT_EQ(got.defaultShortcut, c.labels.defaultShortcut);
    EXPECT_EQ(got.locationHelp, c.labels.locationHelp);
  }
  EXPECT_EQ(PLATFORM_LABELS.size(), std::size(cases));
  // A kind no table row names falls back to the Windows texts.
  EXPECT_EQ(&labelsFor("freebsd"), &labelsFor("windows"));
}

}  // namespace
}  // namespace orvalia
