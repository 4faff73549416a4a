#pragma once

#include <string_view>

namespace orvalia {

// Whether a token the service issued can travel as "Bearer <token>" in a header field value: one
// or more visible ASCII characters (0x21 to 0x7E). That is the token's real shape (a JWT, and any
// RFC 6750 b64token) and within RFC 9110's field-vchar; space, tab, obsolete non-ASCII octets and
// every control character (CR, LF, NUL) are refused, as they would end, split or garble the header.
bool isHeaderSafeToken(std::string_view token);

}  // namespace orvalia
