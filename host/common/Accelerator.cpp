#include "host/common/Accelerator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

constexpr int FUNCTION_KEY_COUNT = 24;

bool isGrabbableKey(std::string_view key) {
  if (key.size() == 1) return (key[0] >= 'A' && key[0] <= 'Z') || isAsciiDigit(key[0]);
  if (key.size() == 7 && key.substr(0, 6) == "Numpad") return isAsciiDigit(key[6]);
  return functionKeyNumber(key) != 0;
}

std::vector<std::string_view> splitPlus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find('+', start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

std::optional<std::string> canonicalAccelerator(std::string_view text) {
  try {
    return parseAccelerator(text).canonical();
  } catch (const HostError&) {
    return std::nullopt;
  }
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

int functionKeyNumber(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return 0;
  int n = 0;
  auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
  if (ec != std::errc() || end != key.data() + key.size()) return 0;
  return n >= 1 && n <= FUNCTION_KEY_COUNT ? n : 0;
}

std::string Accelerator::canonical() const {
  std::string out;
  if (control) out += "Control+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + key;
}

Accelerator parseAccelerator(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  auto parts = splitPlus(text);
  if (parts.size() < 2) {
    throw HostError("accelerator " + quoted + " needs at least one modifier and a key");
  }
  Accelerator acc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = parts[i];
    if (m == "Control") {
      acc.control = true;
    } else if (m == "Alt") {
      acc.alt = true;
    } else if (m == "Shift") {
      acc.shift = true;
    } else if (m == "Super") {
      acc.super = true;
    } else {
      throw HostError("accelerator " + quoted + ": unknown modifier \"" + std::string(m) +
                      "\" (use Control, Alt, Shift or Super)");
    }
  }
  auto key = parts.back();
  if (!isGrabbableKey(key)) {
    throw HostError("accelerator " + quoted + ": unsupported key \"" + std::string(key) +
                    "\" (use A-Z, 0-9, Numpad0-Numpad9 or F1-F24)");
  }
  acc.key = std::string(key);
  return acc;
}

std::optional<Accelerator> parseTriggerDescription(std::string_view text) {
  auto parts = splitPlus(text);
  if (parts.size() < 2) return std::nullopt;
  Accelerator acc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = upper(parts[i]);
    if (m == "CTRL" || m == "CONTROL") {
      acc.control = true;
    } else if (m == "ALT") {
      acc.alt = true;
    } else if (m == "SHIFT") {
      acc.shift = true;
    } else if (m == "META" || m == "SUPER" || m == "LOGO") {
      acc.super = true;
    } else {
      return std::nullopt;
    }
  }
  std::string key = upper(parts.back());
  if (key.size() == 4 && key.substr(0, 3) == "KP_") key = "Numpad" + key.substr(3);
  if (!isGrabbableKey(key)) return std::nullopt;
  acc.key = key;
  return acc;
}

std::string displayText(const Accelerator& accelerator) {
  const std::string canonical = accelerator.canonical();
  std::string out;
  for (auto part : splitPlus(canonical)) {
    if (!out.empty()) out += " + ";
    out += part;
  }
  return out;
}

}  // namespace orvalia::host
