#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalia::test {

// U+1F600: four bytes in UTF-8, a surrogate pair in UTF-16.
inline const std::string GRINNING = "\xF0\x9F\x98\x80";

// The piece so many times over: texts at and past a length limit.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

inline std::wstring repeat(std::wstring_view piece, std::size_t times) {
  std::wstring out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace orvalia::test
