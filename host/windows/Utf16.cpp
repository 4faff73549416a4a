#include "host/windows/Utf16.h"

#include <windows.h>

#include <climits>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The second byte's range after each lead (the rest are 80..BF): excludes overlong forms,
// surrogates and values beyond U+10FFFF without decoding first.
bool secondByteFits(unsigned char lead, unsigned char next) {
  if (lead == 0xE0) return next >= 0xA0 && next <= 0xBF;
  if (lead == 0xED) return next >= 0x80 && next <= 0x9F;
  if (lead == 0xF0) return next >= 0x90 && next <= 0xBF;
  if (lead == 0xF4) return next >= 0x80 && next <= 0x8F;
  return next >= 0x80 && next <= 0xBF;
}

// The length of the well-formed sequence at in[at], or 0 with used the length of its longest valid
// start (at least 1), which one U+FFFD replaces.
std::size_t sequenceAt(std::string_view in, std::size_t at, std::size_t& used) {
  const auto lead = static_cast<unsigned char>(in[at]);
  used = 1;
  std::size_t extra = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (at + k >= in.size()) return 0;
    const auto next = static_cast<unsigned char>(in[at + k]);
    if (k == 1 ? !secondByteFits(lead, next) : (next & 0xC0) != 0x80) return 0;
    used = k + 1;
  }
  return used;
}

void wipeNarrow(std::string& text) {
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

// The system's converters, sized first so out's buffer is allocated once and leaves no copy of
// the text behind. UTF-8 → UTF-16 refuses what is not well formed (out then wiped and empty).
bool convertToUtf16(std::string_view in, std::wstring& out) {
  wipe(out);
  if (in.empty()) return true;
  if (in.size() > INT_MAX) return false;
  const int inSize = static_cast<int>(in.size());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), inSize, nullptr, 0);
  if (size <= 0) return false;
  out.resize(static_cast<std::size_t>(size));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), inSize, out.data(), size) !=
      size) {
    wipe(out);
    return false;
  }
  return true;
}

// Strict refuses an unpaired surrogate (out then wiped and empty); lenient puts U+FFFD in its
// place.
bool convertToUtf8(std::wstring_view in, std::string& out, bool strict) {
  wipeNarrow(out);
  if (in.empty()) return true;
  if (in.size() > INT_MAX) return false;
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int inSize = static_cast<int>(in.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, flags, in.data(), inSize, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  out.resize(static_cast<std::size_t>(size));
  if (WideCharToMultiByte(CP_UTF8, flags, in.data(), inSize, out.data(), size, nullptr, nullptr) !=
      size) {
    wipeNarrow(out);
    return false;
  }
  return true;
}

}  // namespace

bool toUtf16(std::string_view in, std::wstring& out) {
  return convertToUtf16(in, out);
}

bool toUtf8(std::wstring_view in, std::string& out) {
  return convertToUtf8(in, out, true);
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  if (!toUtf16(utf8, out)) throw HostError("text is not valid UTF-8");
  return out;
}

// The system's own replacement differs between versions in how many U+FFFD a malformed sequence
// gives; the page's texts get one per longest valid start (Unicode's recommended practice) on all.
std::wstring widenLenient(std::string_view utf8) {
  std::wstring out;
  std::size_t start = 0;
  std::size_t at = 0;
  auto flush = [&](std::size_t end) {
    std::wstring part;
    convertToUtf16(utf8.substr(start, end - start), part);
    out += part;
  };
  while (at < utf8.size()) {
    std::size_t used = 0;
    if (sequenceAt(utf8, at, used) != 0) {
      at += used;
      continue;
    }
    flush(at);
    out += static_cast<wchar_t>(REPLACEMENT);
    at += used;
    start = at;
  }
  flush(at);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  convertToUtf8(utf16, out, false);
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
