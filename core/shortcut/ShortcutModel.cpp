#include "core/shortcut/ShortcutModel.h"

#include <algorithm>
#include <vector>

namespace orvalia {

namespace {

constexpr std::array<std::string_view, 4> MODIFIER_NAMES = {"Control", "Alt", "Shift", "Super"};

// ASCII only: the locale must not widen what counts as a letter or digit.
bool isUpperAscii(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLowerAscii(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigitAscii(char c) {
  return c >= '0' && c <= '9';
}

bool isModifierName(std::string_view part) {
  return std::find(MODIFIER_NAMES.begin(), MODIFIER_NAMES.end(), part) != MODIFIER_NAMES.end();
}

bool isModifierOnlyKey(std::string_view key) {
  return std::find(MODIFIER_ONLY_KEYS.begin(), MODIFIER_ONLY_KEYS.end(), key) !=
         MODIFIER_ONLY_KEYS.end();
}

// "F1" to "F24", without a leading zero.
bool isFunctionKeyCode(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
  if (code[1] < '1' || code[1] > '9') return false;
  if (code.size() == 2) return true;
  if (!isDigitAscii(code[2])) return false;
  const int number = (code[1] - '0') * 10 + (code[2] - '0');
  return number <= 24;
}

std::vector<std::string_view> splitAtPlus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

PlatformLabels windowsLabels() {
  return {"Ctrl, Alt, Shift o Win", "Control + Alt + P",
          "Revisa en Windows: Privacidad y seguridad → Ubicación, \"Servicios de ubicación\" y "
          "\"Permitir que las aplicaciones de escritorio accedan a tu ubicación\"."};
}

PlatformLabels macosLabels() {
  return {"Control, Option, Shift o Command", "Control + Option + P",
          "Revisa en macOS: Ajustes del Sistema → Privacidad y seguridad → Servicios de "
          "localización, y que \"RED Orvalia\" esté activada."};
}

PlatformLabels linuxLabels() {
  return {"Ctrl, Alt, Shift o Super", "Control + Alt + P",
          "Revisa en la configuración del escritorio: Privacidad y seguridad → Ubicación, que "
          "\"Servicios de ubicación\" esté activado y que \"RED Orvalia\" tenga permiso."};
}

}  // namespace

const std::map<std::string, PlatformLabels, std::less<>> PLATFORM_LABELS = {
    {"windows", windowsLabels()},
    {"macos", macosLabels()},
    {"linux", linuxLabels()},
};

bool isValidShortcut(std::string_view accelerator) {
  const std::vector<std::string_view> parts = splitAtPlus(accelerator);
  if (parts.size() < 2) return false;
  if (!std::all_of(parts.begin(), parts.end() - 1, isModifierName)) return false;
  const std::string_view key = parts.back();
  return !key.empty() && !isModifierName(key);
}

std::optional<std::string> shortcutKey(const KeyEvent& event) {
  const std::string_view code = event.code;
  if (code.size() == 4 && code.starts_with("Key") && isUpperAscii(code[3])) {
    return std::string(1, code[3]);
  }
  if (code.size() == 6 && code.starts_with("Digit") && isDigitAscii(code[5])) {
    return std::string(1, code[5]);
  }
  if (code.size() == 7 && code.starts_with("Numpad") && isDigitAscii(code[6])) {
    return std::string(code);
  }
  if (isFunctionKeyCode(code)) return std::string(code);
  // Events without a recognised physical key fall back to the layout's value.
  if (event.key.size() == 1) {
    const char c = event.key[0];
    if (isUpperAscii(c) || isDigitAscii(c)) return std::string(1, c);
    if (isLowerAscii(c)) return std::string(1, static_cast<char>(c - 'a' + 'A'));
  }
  return std::nullopt;
}

std::optional<std::string> captureShortcut(const KeyEvent& event) {
  if (isModifierOnlyKey(event.key)) return std::nullopt;
  std::optional<std::string> key = shortcutKey(event);
  if (!key) return std::nullopt;
  std::string accelerator;
  if (event.ctrlKey) accelerator += "Control+";
  if (event.altKey) accelerator += "Alt+";
  if (event.shiftKey) accelerator += "Shift+";
  if (event.metaKey) accelerator += "Super+";
  if (accelerator.empty()) return std::nullopt;
  return accelerator + *key;
}

std::optional<std::string> captureHint(const KeyEvent& event, std::string_view modifiersLabel) {
  if (isModifierOnlyKey(event.key) || captureShortcut(event)) return std::nullopt;
  if (shortcutKey(event)) {
    return "Incluye al menos " + std::string(modifiersLabel) + " junto con la tecla.";
  }
  return "Esa tecla no se puede usar en el atajo. Usa " + std::string(ALLOWED_KEYS_TEXT) + ".";
}

std::string displayShortcut(std::string_view accelerator) {
  std::string shown;
  for (const char c : accelerator) {
    if (c == '+') {
      shown += " + ";
    } else {
      shown += c;
    }
  }
  return shown;
}

const PlatformLabels& labelsFor(std::string_view osKind) {
  const auto found = PLATFORM_LABELS.find(osKind);
  return found != PLATFORM_LABELS.end() ? found->second : PLATFORM_LABELS.find("windows")->second;
}

std::string detectOs(std::string_view userAgent) {
  for (std::size_t i = 0; i + 3 <= userAgent.size(); ++i) {
    const auto lower = [](char c) {
      return isUpperAscii(c) ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(userAgent[i]) == 'm' && lower(userAgent[i + 1]) == 'a' &&
        lower(userAgent[i + 2]) == 'c') {
      return "macos";
    }
  }
  return "windows";
}

}  // namespace orvalia
