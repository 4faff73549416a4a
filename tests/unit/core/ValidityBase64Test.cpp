#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/validity/Base64.h"

namespace orvalia {
namespace {

TEST(Base64, DecodesPaddedAndUnpaddedGroups) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},
      {"TWFuTWE=", "ManMa"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AA==", std::string(1, '\0')},
      {"T", std::nullopt},          // a group of one character holds no byte
      {"TWFuT", std::nullopt},      // same, after whole groups
      {"TQ=", std::nullopt},        // padding that does not complete a group
      {"T===", std::nullopt},       // too much padding
      {"TWFu====", std::nullopt},   // a group of padding only
      {"TW=u", std::nullopt},       // "=" inside
      {"=TWE", std::nullopt},       // "=" at the start
      {"TW u", std::nullopt},       // white space is outside the alphabet
      {"TW\nu", std::nullopt},      //
      {"-_-_", std::nullopt},       // the URL alphabet is the caller's to translate
      {"TW*u", std::nullopt},       //
      {"TW\xc3\xa9", std::nullopt}  // non-ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeBase64(c.text), c.bytes);
  }
}

TEST(Base64, EveryByteValueSurvives) {
  // Encoded by an independent encoder: the bytes 0..255 in order.
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNE"
      "RUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJ"
      "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3O"
      "z9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  std::string expected;
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  EXPECT_EQ(decodeBase64(encoded), expected);
}

}  // namespace
}  // namespace orvalia
