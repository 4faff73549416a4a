#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalia {

// Standard-alphabet base64 ("+", "/"). Up to two "=" may close a text whose length is a
// multiple of 4; unpadded texts are accepted. None for a length that leaves a remainder of 1,
// an "=" anywhere else, or any other character outside the alphabet (white space included).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace orvalia
