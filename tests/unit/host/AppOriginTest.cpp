#include "host/common/AppOrigin.h"

#include <gtest/gtest.h>

namespace orvalia::host {
namespace {

TEST(AppOriginTest, ExactOriginOrOriginSlash) {
  struct Case {
    const char* address;
    bool app;
  };
  const Case cases[] = {
      {"orvalia://app", true},
      {"orvalia://app/", true},
      {"orvalia://app/index.html", true},
      {"orvalias://app/settings", true},
      {"http://localhost:1420", true},
      {"http://localhost:1420/", true},
      {"http://localhost:1420/src/main.tsx", true},
      {"orvalia://app.evil", false},  // the origin's text followed by more host
      {"orvalia://app.evil/index.html", false},
      {"orvalia://app:8080/", false},  // another port
      {"http://localhost:14200/", false},
      {"http://localhost:1421/", false},
      {"https://localhost:1420/", false},  // another scheme
      {"ORVALIA://app/", false},           // case-sensitive
      {"orvalia://App/", false},
      {"http://localhost/", false},
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.address), c.app) << c.address;
}

TEST(AppOriginTest, NavigationStaysOnTheServedOrigin) {
  EXPECT_TRUE(is_allowed_navigation("orvalia://app/index.html", false));
  EXPECT_FALSE(is_allowed_navigation("orvalias://app/index.html", false));
  EXPECT_FALSE(is_allowed_navigation("https://servicio.redorvalia.app/", false));
  EXPECT_FALSE(is_allowed_navigation("http://localhost:1420/", false));
  EXPECT_TRUE(is_allowed_navigation("http://localhost:1420/", true));
  EXPECT_FALSE(is_allowed_navigation("http://localhost:1420.evil/", true));
}

}  // namespace
}  // namespace orvalia::host
