#include <gtest/gtest.h>

#include "core/panic/PanicId.h"

namespace orvalia {
namespace {

TEST(PanicIdTest, OnlyIntegralNumbersThatFitAreIdentifiers) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"42.0", 42},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one past int64
      {"18446744073709551615", std::nullopt},
      {"42.5", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"\"42\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[42]", std::nullopt},
      {"{\"id\":42}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(panicIdFromJson(nlohmann::json::parse(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace orvalia
