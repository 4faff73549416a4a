#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalia::host {

// A parsed accelerator string: the modifiers held and the one main key.
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // "A"–"Z", "0"–"9", "Numpad0"–"Numpad9", "F1"–"F24"

  // The same combination in the capture's order ("Control+Alt+Shift+Super+Key"), for lookups.
  std::string canonical() const;
  bool operator==(const Accelerator&) const = default;
};

// Parses "Control+Alt+P"; a repeated modifier counts once. Throws HostError naming the problem
// when there is no modifier, a modifier name is unknown or the key is not one the OS services
// can grab.
Accelerator parseAccelerator(std::string_view text);

// The X keysym of the main key (standard X11 keysym values): lower-case letters for "A"–"Z",
// the main-block digits, the keypad digits, the function keys.
std::uint32_t x11Keysym(const Accelerator& accelerator);

// The combination as a desktop-portal trigger ("CTRL+ALT+p"): the modifier names CTRL, ALT, SHIFT
// and LOGO, then the key's xkbcommon keysym name, joined by "+".
std::string portalTrigger(const Accelerator& accelerator);

// A trigger as a desktop describes it to the user ("Ctrl+Alt+P", "Meta+Shift+F9", "Control+p"):
// modifier and key names in any case, joined by "+". Nothing when the text names something else
// (another wording, a key sequence, a key this program cannot choose).
std::optional<Accelerator> parseTriggerDescription(std::string_view text);

// The combination as the settings show it: "Control + Alt + P".
std::string displayText(const Accelerator& accelerator);

}  // namespace orvalia::host
