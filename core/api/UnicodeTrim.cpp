#include "core/api/UnicodeTrim.h"

#include <array>
#include <string_view>

namespace orvalia {

namespace {

// UTF-8 encodings of the characters removed. A whole encoding never matches inside another
// character, because UTF-8 lead and continuation bytes are distinct.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::size_t leadingWhiteSpace(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) return BYTE_ORDER_MARK.size();
  for (auto ws : WHITE_SPACE) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t trailingWhiteSpace(std::string_view text) {
  if (text.ends_with(BYTE_ORDER_MARK)) return BYTE_ORDER_MARK.size();
  for (auto ws : WHITE_SPACE) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

std::string trimUnicodeWhiteSpace(const std::string& text) {
  std::string_view rest(text);
  while (std::size_t n = leadingWhiteSpace(rest)) rest.remove_prefix(n);
  while (std::size_t n = trailingWhiteSpace(rest)) rest.remove_suffix(n);
  return std::string(rest);
}

}  // namespace orvalia
