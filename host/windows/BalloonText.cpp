#include "host/windows/BalloonText.h"

#include <windows.h>

namespace orvalia::host {

namespace {

constexpr wchar_t ELLIPSIS = L'\u2026';
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;

bool isHighSurrogate(wchar_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(wchar_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point that starts at i (a lone surrogate stands for itself).
char32_t codePointAt(const std::wstring& text, std::size_t i) {
  const wchar_t u = text[i];
  if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
           (static_cast<char32_t>(text[i + 1]) - 0xDC00);
  }
  return static_cast<char32_t>(u);
}

// The code point that ends just before i.
char32_t codePointBefore(const std::wstring& text, std::size_t i) {
  if (i >= 2 && isLowSurrogate(text[i - 1]) && isHighSurrogate(text[i - 2])) {
    return codePointAt(text, i - 2);
  }
  return static_cast<char32_t>(text[i - 1]);
}

// Code points that belong to the character before them: combining marks, variation selectors,
// the joiner of emoji sequences and skin-tone modifiers.
bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == ZERO_WIDTH_JOINER ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool isCharacterBoundary(const std::wstring& text, std::size_t i) {
  if (i == 0 || i >= text.size()) return true;
  if (isLowSurrogate(text[i]) && isHighSurrogate(text[i - 1])) return false;
  if (extendsPrevious(codePointAt(text, i))) return false;
  return codePointBefore(text, i) != ZERO_WIDTH_JOINER;
}

std::wstring toUtf16Lenient(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), units);
  return out;
}

}  // namespace

std::wstring balloonText(std::string_view utf8, std::size_t maxUnits) {
  std::wstring text = toUtf16Lenient(utf8);
  if (text.size() <= maxUnits) return text;
  if (maxUnits == 0) return {};
  std::size_t end = maxUnits - 1;  // room for the ellipsis
  while (end > 0 && !isCharacterBoundary(text, end)) --end;
  while (end > 0 && (text[end - 1] == L' ' || text[end - 1] == L'\n')) --end;
  text.resize(end);
  text += ELLIPSIS;
  return text;
}

}  // namespace orvalia::host
