#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/shortcut/KeyEvent.h"
#include "core/shortcut/PlatformLabels.h"

namespace orvalia {

// Accelerator strings: modifier names and one key name joined by "+" ("Control+Alt+P").

inline constexpr const char* DEFAULT_SHORTCUT = "Control+Alt+P";
// Key values of a press that only adds a modifier: the user is still building the chord.
inline constexpr std::array<std::string_view, 5> MODIFIER_ONLY_KEYS = {"Control", "Alt", "Shift",
                                                                       "Meta", "AltGraph"};
inline constexpr const char* ALLOWED_KEYS_TEXT =
    "una letra, un número (también del teclado numérico) o F1–F24";
// The modifiers label used when the caller names none (the Windows one).
inline constexpr const char* DEFAULT_MODIFIERS_LABEL = "Ctrl, Alt, Shift o Win";

// The per-OS texts, keyed by OS kind ("windows", "macos", "linux").
extern const std::map<std::string, PlatformLabels, std::less<>> PLATFORM_LABELS;

// Modifiers ("Control", "Alt", "Shift", "Super", exact case, repeats allowed) then one
// non-empty key that is not a modifier; the key itself is not checked further.
bool isValidShortcut(std::string_view accelerator);

// The key name of a press ("P", "1", "Numpad1", "F5"), the physical key first; none when the
// key cannot be the main key of a shortcut.
std::optional<std::string> shortcutKey(const KeyEvent& event);

// The accelerator of a press (modifiers in the order Control, Alt, Shift, Super); none while
// only modifiers are held, for a key that cannot be used, or without any modifier.
std::optional<std::string> captureShortcut(const KeyEvent& event);

// Why a press gave no accelerator; none when it gave one or only a modifier was pressed.
std::optional<std::string> captureHint(const KeyEvent& event,
                                       std::string_view modifiersLabel = DEFAULT_MODIFIERS_LABEL);

// The accelerator as shown to the user: "Control + Alt + P".
std::string displayShortcut(std::string_view accelerator);

// The labels of an OS kind; an unknown kind gets the Windows labels.
const PlatformLabels& labelsFor(std::string_view osKind);

// "macos" when the user-agent text contains "mac" in any letter case, else "windows".
std::string detectOs(std::string_view userAgent = "");

}  // namespace orvalia
