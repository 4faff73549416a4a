#include "core/api/BearerToken.h"

#include <algorithm>

namespace orvalia {

bool isHeaderSafeToken(std::string_view token) {
  constexpr unsigned char FIRST_VISIBLE = 0x21;
  constexpr unsigned char LAST_VISIBLE = 0x7E;
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= FIRST_VISIBLE && byte <= LAST_VISIBLE;
  });
}

}  // namespace orvalia
