#include "host/windows/Utf16.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

struct Pair {
  std::string utf8;
  std::wstring utf16;
};

TEST(Utf16Conversion, WellFormedTextRoundTrips) {
  const Pair cases[] = {
      {"", L""},
      {"device-token.com.redorvalia.desktop", L"device-token.com.redorvalia.desktop"},
      {"\xC3\xB1"
       "and\xC3\xBA",
       L"\x00F1"
       L"and\x00FA"},                                      // ñandú
      {"\xE2\x82\xAC", L"\x20AC"},                         // €
      {"\xEF\xBF\xBF", L"\xFFFF"},                         // last BMP value
      {"a\xF0\x9F\x98\x80z", L"a\xD83D\xDE00z"},           // 😀 as a pair
      {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},               // U+10FFFF
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // NUL kept
  };
  for (const auto& c : cases) {
    std::wstring wide;
    ASSERT_TRUE(toUtf16(c.utf8, wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    std::string back;
    ASSERT_TRUE(toUtf8(wide, back)) << c.utf8;
    EXPECT_EQ(back, c.utf8);
  }
}

TEST(Utf16Conversion, MalformedUtf8IsRefusedStrictlyAndReplacedLeniently) {
  struct Case {
    std::string utf8;
    std::wstring lenient;  // one U+FFFD for each longest valid start or stray byte
  };
  const Case cases[] = {
      {"\x80", L"\xFFFD"},                                // stray continuation byte
      {"\xC0\x80", L"\xFFFD\xFFFD"},                      // overlong NUL
      {"\xC1\xBF", L"\xFFFD\xFFFD"},                      // overlong
      {"\xE0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // invalid lead byte
      {"ab\xE2\x82", L"ab\xFFFD"},                        // cut short
      {"\xE2\x28\xA1", L"\xFFFD(\xFFFD"},                 // continuation missing
      {"a\xF0\x9F\x98z\xC3\xB1", L"a\xFFFDz\x00F1"},      // cut pair, text goes on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    std::wstring wide = L"left over";
    EXPECT_FALSE(toUtf16(c.utf8, wide));
    EXPECT_TRUE(wide.empty());
    EXPECT_THROW(widen(c.utf8), HostError);
    EXPECT_EQ(widenLenient(c.utf8), c.lenient);
  }
  EXPECT_EQ(widenLenient("a\xF0\x9F\x98\x80\xE2\x82\xAC"), L"a\xD83D\xDE00\x20AC");
}

TEST(Utf16Conversion, UnpairedSurrogatesFailStrictlyAndAreReplacedLeniently) {
  struct Case {
    std::wstring utf16;
    std::string lenient;
  };
  const Case cases[] = {
      {L"\xD800", "\xEF\xBF\xBD"},  // high at the end
      {L"\xD800"
       L"a",
       "\xEF\xBF\xBD"
       "a"},                                                    // high followed by a BMP unit
      {L"a\xDC00", "a\xEF\xBF\xBD"},                            // lone low
      {L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // pair in the wrong order
      {L"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a valid pair
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_FALSE(toUtf8(c.utf16, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(narrow(c.utf16), c.lenient);
  }
}

TEST(Utf16Wiping, BuffersAreZeroedAndEmptied) {
  std::wstring wide(40, L'x');
  const wchar_t* data = wide.data();
  wipe(wide);
  EXPECT_TRUE(wide.empty());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(data[i], L'\0');  // same buffer: clear() keeps it

  unsigned char bytes[] = {1, 2, 3, 4, 5};
  wipeBytes(bytes, sizeof bytes);
  for (unsigned char b : bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace orvalia::host
