#include "host/windows/Utf16.h"

#include <windows.h>

#include <cstdint>

#include "core/errors/Errors.h"
#include "host/common/SecretString.h"

namespace orvalia::host {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool isHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Walks UTF-16 code points; lenient replaces unpaired surrogates, strict stops at the first.
bool convertToUtf8(std::wstring_view in, std::string& out, bool lenient) {
  wipe(out);
  out.reserve(in.size() *
              3);  // the largest it can get, so the buffer never moves (and leaves a copy)
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t u = static_cast<char16_t>(in[i]);
    if (isHighSurrogate(u) && i + 1 < in.size() &&
        isLowSurrogate(static_cast<char16_t>(in[i + 1]))) {
      const char32_t low = static_cast<char16_t>(in[++i]);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      if (!lenient) {
        wipe(out);
        return false;
      }
      u = REPLACEMENT;
    }
    appendUtf8(out, u);
  }
  return true;
}

// The second byte's range after each lead (the rest are 80..BF): excludes overlong forms,
// surrogates and values beyond U+10FFFF without decoding first.
bool secondByteFits(unsigned char lead, unsigned char next) {
  if (lead == 0xE0) return next >= 0xA0 && next <= 0xBF;
  if (lead == 0xED) return next >= 0x80 && next <= 0x9F;
  if (lead == 0xF0) return next >= 0x90 && next <= 0xBF;
  if (lead == 0xF4) return next >= 0x80 && next <= 0x8F;
  return next >= 0x80 && next <= 0xBF;
}

// Decodes the code point at in[at] into c. False when malformed; used is then the length of the
// longest valid start (at least 1), so a lenient caller puts one U+FFFD in its place.
bool decodeUtf8(std::string_view in, std::size_t at, char32_t& c, std::size_t& used) {
  const auto lead = static_cast<unsigned char>(in[at]);
  used = 1;
  std::size_t extra = 0;
  if (lead < 0x80) {
    c = lead;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
  } else {
    return false;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (at + k >= in.size()) return false;
    const auto next = static_cast<unsigned char>(in[at + k]);
    if (k == 1 ? !secondByteFits(lead, next) : (next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3F);
    used = k + 1;
  }
  return true;
}

// Lenient replaces each malformed sequence, strict stops at the first.
bool convertToUtf16(std::string_view in, std::wstring& out, bool lenient) {
  wipe(out);
  out.reserve(in.size());  // never more units than bytes: the buffer never moves
  std::size_t i = 0;
  while (i < in.size()) {
    char32_t c = 0;
    std::size_t used = 0;
    if (!decodeUtf8(in, i, c, used)) {
      if (!lenient) {
        wipe(out);
        return false;
      }
      c = REPLACEMENT;
    }
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += used;
  }
  return true;
}

}  // namespace

bool toUtf16(std::string_view in, std::wstring& out) {
  return convertToUtf16(in, out, false);
}

bool toUtf8(std::wstring_view in, std::string& out) {
  return convertToUtf8(in, out, false);
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  if (!toUtf16(utf8, out)) throw HostError("text is not valid UTF-8");
  return out;
}

std::wstring widenLenient(std::string_view utf8) {
  std::wstring out;
  convertToUtf16(utf8, out, true);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  convertToUtf8(utf16, out, true);
  return out;
}

void wipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}

void wipe(std::wstring& text) {
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

}  // namespace orvalia::host
