#include "host/windows/BalloonText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/RepeatedText.h"

namespace orvalia::host {
namespace {

using test::GRINNING;
using test::repeat;

const std::wstring GRINNING_UNITS = L"\xD83D\xDE00";
const std::string COMBINING_ACUTE = "\xCC\x81";  // U+0301

struct CutCase {
  const char* name;
  std::string text;
  std::size_t maxUnits;
  std::wstring expected;
};

TEST(BalloonTextTest, CutsToTheFieldSizeAtACharacterBoundaryWithAnEllipsis) {
  const CutCase cases[] = {
      {"short ASCII", "Alerta enviada", BALLOON_TITLE_MAX_UNITS, L"Alerta enviada"},
      {"empty", "", BALLOON_TITLE_MAX_UNITS, L""},
      {"accents are one unit each", "Pánico cancelado. Ubicación: sí", BALLOON_TITLE_MAX_UNITS,
       L"P\u00e1nico cancelado. Ubicaci\u00f3n: s\u00ed"},
      {"exactly at the limit", repeat("a", 63), BALLOON_TITLE_MAX_UNITS, repeat(L"a", 63)},
      {"one over the limit", repeat("a", 64), BALLOON_TITLE_MAX_UNITS, repeat(L"a", 62) + L"…"},
      // 63 two-byte characters are 126 bytes but 63 units: units count, not bytes.
      {"accented, at the limit", repeat("é", 63), BALLOON_TITLE_MAX_UNITS, repeat(L"\u00e9", 63)},
      {"accented, over", repeat("ñ", 300), BALLOON_BODY_MAX_UNITS, repeat(L"\u00f1", 254) + L"…"},
      {"astral character ends exactly at the limit", repeat("a", 61) + GRINNING,
       BALLOON_TITLE_MAX_UNITS, repeat(L"a", 61) + GRINNING_UNITS},
      {"astral character across the cut", repeat("a", 61) + GRINNING + "b", BALLOON_TITLE_MAX_UNITS,
       repeat(L"a", 61) + L"…"},
      {"astral characters only", repeat(GRINNING, 40), BALLOON_TITLE_MAX_UNITS,
       repeat(GRINNING_UNITS, 31) + L"…"},
      {"combining accent right after the cut", repeat("a", 61) + "e" + COMBINING_ACUTE + "xyz",
       BALLOON_TITLE_MAX_UNITS, repeat(L"a", 61) + L"…"},
      {"space before the cut", repeat("a", 61) + " " + repeat("b", 10), BALLOON_TITLE_MAX_UNITS,
       repeat(L"a", 61) + L"…"},
      {"body limit", repeat("x", 256), BALLOON_BODY_MAX_UNITS, repeat(L"x", 254) + L"…"},
      {"malformed UTF-8 byte",
       "a\xFF"
       "b",
       BALLOON_TITLE_MAX_UNITS, L"a\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring cut = balloonText(c.text, c.maxUnits);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(cut.size(), c.maxUnits);
  }
}

}  // namespace
}  // namespace orvalia::host
