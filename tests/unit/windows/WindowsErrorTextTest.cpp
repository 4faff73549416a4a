#include "host/windows/WindowsErrorText.h"

#include <gtest/gtest.h>

namespace orvalia::host {
namespace {

TEST(WindowsErrorText, KnownCodesByNameOthersByNumber) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {87, "Windows ERROR_INVALID_PARAMETER"},
      {1004, "Windows ERROR_INVALID_FLAGS"},
      {1168, "Windows ERROR_NOT_FOUND"},
      {1312, "Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, "Windows ERROR_BAD_USERNAME"},
      {5, "Windows error code 5"},
      {0, "Windows error code 0"},
      {4294967295u, "Windows error code 4294967295"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(windowsErrorText(code), text) << code;
}

}  // namespace
}  // namespace orvalia::host
