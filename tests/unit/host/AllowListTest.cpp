#include "host/common/AllowList.h"

#include <gtest/gtest.h>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

TEST(AllowListTest, AdmitsOnlyTheHttpsOriginAndItsPaths) {
  const AllowList list("https://servicio.redorvalia.app");
  const std::pair<const char*, bool> cases[] = {
      {"https://servicio.redorvalia.app", true},
      {"https://servicio.redorvalia.app/", true},
      {"https://servicio.redorvalia.app/QuimbalRedOrvA/api/desktop/panico", true},
      {"https://servicio.redorvalia.app/a?b=c#d", true},
      {"https://SERVICIO.redorvalia.app/x", true},  // host names have no letter case
      {"HTTPS://servicio.redorvalia.app/x", true},
      {"https://servicio.redorvalia.app:443/x", true},    // the default port written out
      {"http://servicio.redorvalia.app/x", false},        // plain scheme, same host
      {"https://servicio.redorvalia.app:8443/x", false},  // another port
      {"https://servicio.redorvalia.app.evil/x", false},  // prefix look-alike
      {"https://servicio.redorvalia.app.evil", false},
      {"https://servicio.redorvalia.app./x", false},
      {"https://evil.servicio.redorvalia.app/x", false},
      {"https://servicio.redorvalia.app@evil/x", false},  // user information tricks
      {"https://servicio.redorvalia.app:443@evil/x", false},
      {"https://user:pw@servicio.redorvalia.app/x", false},
      {"https://servicio.redorvalia.app\\@evil/x", false},
      {"https://servicio.redorvalia.app%2eevil/x", false},
      {"https://servicio.redorvalia.app/x y", false},
      {"https://servicio.redorvalia.app?x", false},
      {"https://servicio.redorvalia.app:/x", false},
      {"https://servicio.redorvalia.app:99999/x", false},
      {"//servicio.redorvalia.app/x", false},
      {"/QuimbalRedOrvA/api", false},
      {"ftp://servicio.redorvalia.app/x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(list.allows(url), allowed) << url;
  }
}

TEST(AllowListTest, HonoursAnExplicitPortAndIpAddresses) {
  const AllowList list("https://127.0.0.1:18443");
  EXPECT_TRUE(list.allows("https://127.0.0.1:18443/QuimbalRedOrvA/api/desktop/estado"));
  EXPECT_FALSE(list.allows("https://127.0.0.1/QuimbalRedOrvA/api"));
  EXPECT_FALSE(list.allows("https://127.0.0.1:18444/"));
  EXPECT_FALSE(list.allows("http://127.0.0.1:18443/"));
  EXPECT_FALSE(list.allows("https://127.0.0.2:18443/"));
  EXPECT_FALSE(list.allows("https://localhost:18443/"));

  const AllowList v6("https://[::1]:18443");
  EXPECT_TRUE(v6.allows("https://[::1]:18443/x"));
  EXPECT_FALSE(v6.allows("https://[::2]:18443/x"));
}

TEST(AllowListTest, OriginMustBeHttpsWithoutPath) {
  EXPECT_THROW(AllowList("http://servicio.redorvalia.app"), HostError);
  EXPECT_THROW(AllowList("https://servicio.redorvalia.app/api"), HostError);
  EXPECT_THROW(AllowList("servicio.redorvalia.app"), HostError);
}

TEST(AllowListTest, TheConfiguredPatternIsTheOriginFollowedByEveryPath) {
  const AllowList list = AllowList::fromPattern("https://servicio.redorvalia.app/*");
  EXPECT_TRUE(list.allows("https://servicio.redorvalia.app/QuimbalRedOrvA/api/mobile/estado"));
  EXPECT_FALSE(list.allows("http://servicio.redorvalia.app/QuimbalRedOrvA/api/mobile/estado"));
  EXPECT_THROW(AllowList::fromPattern("https://servicio.redorvalia.app"), HostError);
  EXPECT_THROW(AllowList::fromPattern("https://servicio.redorvalia.app/api/*"), HostError);
  EXPECT_THROW(AllowList::fromPattern("http://servicio.redorvalia.app/*"), HostError);
}

}  // namespace
}  // namespace orvalia::host
