#pragma once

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

// The canonical form of the accelerator string; nothing when the text is not one (so nothing is
// held under it).
std::optional<std::string> canonicalAccelerator(std::string_view text);

// Whether c is one of the ASCII digits '0'–'9' (key names are ASCII, whatever the locale).
bool isAsciiDigit(char c);

// The number of a function key "F1"–"F24" (no leading zero); 0 for any other key.
int functionKeyNumber(std::string_view key);

// A trigger as a desktop describes it to the user ("Ctrl+Alt+P", "Meta+Shift+F9", "Control+p"):
// modifier and key names in any case, joined by "+". Nothing when the text names something else
// (another wording, a key sequence, a key this program cannot choose).
std::optional<Accelerator> parseTriggerDescription(std::string_view text);

// The combination as the settings show it: "Control + Alt + P".
std::string displayText(const Accelerator& accelerator);

}  // namespace orvalia::host
