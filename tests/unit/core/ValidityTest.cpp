#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "core/validity/RegistrationValidity.h"
#include "tests/fakes/TestEnvironment.h"

namespace orvalia {
namespace {

// Base64url without padding, as tokens carry their pieces.
std::string base64Url(const std::string& bytes) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(ALPHABET[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(ALPHABET[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string tokenWith(const std::string& payloadBytes) {
  return "eyJhbGciOiJIUzI1NiJ9." + base64Url(payloadBytes) + ".c2lnbmF0dXJl";
}

// Runs each test in a fixed time zone and puts the caller's back afterwards.
class TimeZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    useTimeZone("UTC0");
  }
  void TearDown() override {
    if (saved_) {
      test::setEnvironment("TZ", saved_->c_str());
    } else {
      test::unsetEnvironment("TZ");
    }
  }
  static void useTimeZone(const char* tz) { test::setEnvironment("TZ", tz); }

 private:
  std::optional<std::string> saved_;
};

constexpr double NOW_MS = 1767225600000;  // 2026-01-01T00:00:00Z
constexpr double HOUR_MS = 3600000;
constexpr double DAY = static_cast<double>(DAY_MS);

TEST(TokenExpiry, PayloadFormsThatYieldAnExpiry) {
  const struct {
    const char* name;
    std::string payload;
    double expiryMs;
  } cases[] = {
      {"whole seconds", R"({"exp":1767225600})", 1767225600000},
      {"fraction of a second kept", R"({"exp":1767225600.5})", 1767225600500},
      {"negative", R"({"exp":-1})", -1000},
      {"exponent form", R"({"exp":1.7e9})", 1.7e12},
      {"beyond 64-bit integers", R"({"exp":123456789012345678901234567890})",
       1.2345678901234568e32},
      {"huge", R"({"exp":1e300})", 1e303},
      {"UTF-8 members",
       "{\"nombre\":\"Jos\xc3\xa9 \xc3\x91"
       "and\xc3\xba \xe2\x80\xa6\",\"exp\":1767225600}",
       1767225600000},
      {"bytes that are not UTF-8", "{\"n\":\"\xe9\xff\xc3\",\"exp\":1767225600}", 1767225600000},
      {"other members and white space", " {\"sub\":\"x\", \"exp\" : 2000000000 , \"iat\":1} ",
       2e12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenExpiry(tokenWith(c.payload)), c.expiryMs);
  }
}

TEST(TokenExpiry, PaddingIsOptional) {
  // One, two and zero bytes left over after whole groups: pieces of remainder 2, 3 and 0.
  const std::string payloads[] = {R"({"exp":1767225600, "a":1})", R"({"exp":1767225600,"k":"a"})",
                                  R"({"exp":1767225600})"};
  const std::size_t remainders[] = {2, 3, 0};
  for (int i = 0; i < 3; ++i) {
    const std::string piece = base64Url(payloads[i]);
    SCOPED_TRACE(piece);
    ASSERT_EQ(piece.size() % 4, remainders[i]);
    EXPECT_EQ(tokenExpiry("h." + piece + ".s"), 1767225600000);
    EXPECT_EQ(tokenExpiry("h." + piece + std::string((4 - piece.size() % 4) % 4, '=') + ".s"),
              1767225600000);
  }
}

TEST(TokenExpiry, UrlAlphabetIsTranslated) {
  const std::string piece = base64Url(R"({"k":">>>???","exp":1})");
  ASSERT_NE(piece.find('-'), std::string::npos);
  ASSERT_NE(piece.find('_'), std::string::npos);
  EXPECT_EQ(tokenExpiry("h." + piece), 1000);
  // The standard alphabet's own characters are accepted as well.
  std::string standard = piece;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_EQ(tokenExpiry("h." + standard), 1000);
}

TEST(TokenExpiry, TokensWithoutAnExpiry) {
  const std::string good = base64Url(R"({"exp":1767225600})");
  ASSERT_EQ(good.size() % 4, 0u);
  const struct {
    const char* name;
    std::optional<std::string> token;
  } cases[] = {
      {"no token", std::nullopt},
      {"empty token", ""},
      {"no dot", good},
      {"empty second piece", "h.." + good},
      {"dot at the end", "h."},
      {"only dots", "..."},
      {"remainder 1", "h." + good + "A.s"},
      {"remainder 1 made of padding", "h." + good + "e===.s"},
      {"= in the middle", "h." + good.substr(0, 4) + "=" + good.substr(5) + ".s"},
      {"= at the start", "h.=" + good.substr(1) + ".s"},
      {"padding that leaves one character", "h." + good + "e=.s"},
      {"outside the alphabet", "h." + good.substr(0, 8) + "*" + good.substr(9) + ".s"},
      {"white space", "h." + good.substr(0, 8) + " " + good.substr(9) + ".s"},
      {"not JSON", tokenWith("not json")},
      {"truncated JSON", tokenWith(R"({"exp":1767225600)")},
      {"JSON array", tokenWith("[1767225600]")},
      {"JSON number", tokenWith("1767225600")},
      {"JSON text", tokenWith(R"("exp")")},
      {"no exp", tokenWith(R"({"iat":1767225600})")},
      {"exp as text", tokenWith(R"({"exp":"1767225600"})")},
      {"exp as boolean", tokenWith(R"({"exp":true})")},
      {"exp null", tokenWith(R"({"exp":null})")},
      {"exp nested", tokenWith(R"({"claims":{"exp":1767225600}})")},
      // The JSON reader refuses numbers beyond the double range; the payload then reads as none.
      {"exp beyond double", tokenWith(R"({"exp":1e400})")},
      {"empty payload", tokenWith("")},
      {"deep nesting", tokenWith(std::string(10000, '[') + std::string(10000, ']'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenExpiry(c.token), std::nullopt);
  }
}

TEST(TokenExpiry, SecondPieceIsThePayloadWhateverFollows) {
  const std::string piece = base64Url(R"({"exp":5})");
  EXPECT_EQ(tokenExpiry("." + piece), 5000);
  EXPECT_EQ(tokenExpiry("a." + piece + ".b.c.d"), 5000);
  EXPECT_EQ(tokenExpiry("a." + piece + "."), 5000);
  EXPECT_EQ(tokenExpiry(base64Url(R"({"exp":1})") + "." + base64Url(R"({"iat":1})")), std::nullopt);
}

using FormatDate = TimeZoneTest;

TEST_F(FormatDate, CalendarDateInUtc) {
  const struct {
    double ms;
    const char* date;
  } cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {-0.5, "1969-12-31"},  // a fraction before the epoch belongs to the previous second
      {86399999.9, "1970-01-01"},
      {951782400000, "2000-02-29"},
      {NOW_MS, "2026-01-01"},
      {NOW_MS - 1, "2025-12-31"},
      {-62135596800000, "1-01-01"},      // the year is not padded
      {253402300800000, "10000-01-01"},  //
      {8.64e15, "275760-09-13"},         // the far ends of the date range
      {-8.64e15, "-271821-04-20"},       //
      {1e303, "275760-09-13"},           // beyond them: clamped
      {-1e303, "-271821-04-20"},         //
      {std::numeric_limits<double>::infinity(), "275760-09-13"},
      {-std::numeric_limits<double>::infinity(), "-271821-04-20"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(formatDate(c.ms), c.date);
  }
}

TEST_F(FormatDate, FollowsTheLocalTimeZone) {
  const double halfPastMidnightUtc = NOW_MS + 30 * 60000;
  useTimeZone("ORV+1");  // one hour behind UTC
  EXPECT_EQ(formatDate(halfPastMidnightUtc), "2025-12-31");
  useTimeZone("ORV+5");
  EXPECT_EQ(formatDate(halfPastMidnightUtc), "2025-12-31");
  useTimeZone("ORV-1");  // ahead of UTC
  EXPECT_EQ(formatDate(NOW_MS - 30 * 60000), "2026-01-01");
  useTimeZone("UTC0");
  EXPECT_EQ(formatDate(halfPastMidnightUtc), "2026-01-01");
}

using RegistrationValidity = TimeZoneTest;

TEST_F(RegistrationValidity, VerdictAtTheBoundaries) {
  const struct {
    const char* name;
    std::optional<double> expiryMs;
    CheckVerdict verdict;
  } cases[] = {
      {"no expiry", std::nullopt, {CheckStatus::Ok, "El registro no indica fecha de vencimiento."}},
      {"expiry now",
       NOW_MS,
       {CheckStatus::Fail,
        "El registro venció el 2026-01-01. Vuelve a registrar el equipo con tu código."}},
      {"expired a moment ago",
       NOW_MS - 1,
       {CheckStatus::Fail,
        "El registro venció el 2025-12-31. Vuelve a registrar el equipo con tu código."}},
      {"one millisecond left",
       NOW_MS + 1,
       {CheckStatus::Warn,
        "El registro vence en 0 días (2026-01-01). Vuelve a registrar el equipo antes de esa "
        "fecha."}},
      {"one day left",
       NOW_MS + DAY,
       {CheckStatus::Warn,
        "El registro vence en 1 días (2026-01-02). Vuelve a registrar el equipo antes de esa "
        "fecha."}},
      {"30 days and 23 hours left",
       NOW_MS + 30 * DAY + 23 * HOUR_MS,
       {CheckStatus::Warn,
        "El registro vence en 30 días (2026-01-31). Vuelve a registrar el equipo antes de esa "
        "fecha."}},
      {"31 days left", NOW_MS + 31 * DAY, {CheckStatus::Ok, "Vigente hasta 2026-02-01."}},
      {"huge", 1e303, {CheckStatus::Ok, "Vigente hasta 275760-09-13."}},
      {"huge negative",
       -1e303,
       {CheckStatus::Fail,
        "El registro venció el -271821-04-20. Vuelve a registrar el equipo con tu código."}},
      {"infinite",
       std::numeric_limits<double>::infinity(),
       {CheckStatus::Ok, "Vigente hasta 275760-09-13."}},
      {"not a number",
       std::numeric_limits<double>::quiet_NaN(),
       {CheckStatus::Ok, "El registro no indica fecha de vencimiento."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registrationValidity(c.expiryMs, NOW_MS), c.verdict);
  }
}

TEST_F(RegistrationValidity, FractionOfASecondDecides) {
  // Expiry half a second after now: rounding to whole seconds would turn "warn" into "fail".
  const std::optional<double> expiry = tokenExpiry(tokenWith(R"({"exp":1767225600.5})"));
  EXPECT_EQ(registrationValidity(expiry, NOW_MS).status, CheckStatus::Warn);
  EXPECT_EQ(registrationValidity(expiry, NOW_MS + 500).status, CheckStatus::Fail);
}

TEST_F(RegistrationValidity, DateIsTheLocalOne) {
  useTimeZone("ORV+3");
  EXPECT_EQ(registrationValidity(NOW_MS + 30 * 60000, NOW_MS + 31 * DAY),
            (CheckVerdict{CheckStatus::Fail,
                          "El registro venció el 2025-12-31. Vuelve a registrar el equipo con tu "
                          "código."}));
}

TEST_F(RegistrationValidity, HugeTokenExpiryEndToEnd) {
  EXPECT_EQ(registrationValidity(tokenExpiry(tokenWith(R"({"exp":1e300})")), NOW_MS),
            (CheckVerdict{CheckStatus::Ok, "Vigente hasta 275760-09-13."}));
  EXPECT_EQ(registrationValidity(tokenExpiry(tokenWith(R"({"exp":-1e300})")), NOW_MS).status,
            CheckStatus::Fail);
}

}  // namespace
}  // namespace orvalia
