#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalia::host {

// UTF-8 → UTF-16 into out (replacing its content); false, with out emptied, when the input is not
// well-formed UTF-8 (overlong forms, encoded surrogates, values beyond U+10FFFF, truncation).
bool toUtf16(std::string_view utf8, std::wstring& out);
// UTF-16 → UTF-8 into out, strictly; false, with out emptied, on an unpaired surrogate.
bool toUtf8(std::wstring_view utf16, std::string& out);

// For texts that are no secret (addresses, headers): throws HostError on malformed UTF-8.
std::wstring widen(std::string_view utf8);
// For texts that are no secret and may come from outside (page messages, addresses): each
// malformed sequence becomes one U+FFFD.
std::wstring widenLenient(std::string_view utf8);
// For texts that are no secret: unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipeBytes(void* data, std::size_t size);
// Overwrites the whole buffer (spare capacity too) with zeros, then empties the string.
void wipe(std::wstring& text);

}  // namespace orvalia::host
