#pragma once

#include <string>

namespace orvalia {

// The UTF-8 text without leading and trailing white space: the Unicode White_Space characters
// (ASCII tab, line ends and space, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) and U+FEFF.
std::string trimUnicodeWhiteSpace(const std::string& text);

}  // namespace orvalia
