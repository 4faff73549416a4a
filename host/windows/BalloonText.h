#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalia::host {

// The balloon's title and text fields hold 64 and 256 UTF-16 units, the terminating NUL included.
inline constexpr std::size_t BALLOON_TITLE_MAX_UNITS = 63;
inline constexpr std::size_t BALLOON_BODY_MAX_UNITS = 255;

// The UTF-8 text as UTF-16 of at most maxUnits units. A longer text is cut where a character
// begins (never inside a surrogate pair, never between a letter and its combining marks) and
// ends in "…". A malformed UTF-8 sequence becomes U+FFFD instead of losing the notification.
std::wstring balloonText(std::string_view utf8, std::size_t maxUnits);

}  // namespace orvalia::host
