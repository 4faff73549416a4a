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

}  // namespace

bool toUtf16(std::string_view in, std::wstring& out) {
  wipe(out);
  out.reserve(in.size());  // never more units than bytes: the buffer never moves
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      wipe(out);
      return false;
    }
    if (in.size() - i <= static_cast<std::size_t>(extra)) {
      wipe(out);
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) {
        wipe(out);
        return false;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) {
      wipe(out);
      return false;
    }
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool toUtf8(std::wstring_view in, std::string& out) {
  return convertToUtf8(in, out, false);
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  if (!toUtf16(utf8, out)) throw HostError("text is not valid UTF-8");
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
