#include "host/common/HostConfig.h"

#include <gtest/gtest.h>

#include "host/common/ReloadBudget.h"

namespace orvalia::host {
namespace {

const std::string SERVICE = "https://servicio.example:8443";

TEST(HostConfigTest, ProductionPolicy) {
  EXPECT_EQ(HostConfig::productionCsp(SERVICE),
            "default-src 'self'; connect-src 'self' https://servicio.example:8443; "
            "img-src 'self' data:; style-src 'self' 'unsafe-inline'");
}

TEST(HostConfigTest, DevelopmentPolicy) {
  EXPECT_EQ(HostConfig::developmentCsp(SERVICE),
            "default-src 'self' http://localhost:1420; "
            "connect-src 'self' http://localhost:1420 ws://localhost:1420 "
            "https://servicio.example:8443; "
            "img-src 'self' data:; style-src 'self' 'unsafe-inline'");
}

TEST(HostConfigTest, AllowListAndStartPage) {
  EXPECT_EQ(HostConfig::httpAllowPattern(SERVICE), "https://servicio.example:8443/*");
  EXPECT_EQ(HostConfig::startUrl(), "orvalia://app/index.html");
}

TEST(ReloadBudgetTest, ThreeReloadsPerRollingMinute) {
  ReloadBudget budget;
  const std::int64_t t0 = 1'000'000;
  EXPECT_TRUE(budget.tryReload(t0));
  EXPECT_TRUE(budget.tryReload(t0 + 10'000));
  EXPECT_TRUE(budget.tryReload(t0 + 20'000));
  EXPECT_FALSE(budget.tryReload(t0 + 59'999));  // a fourth within the minute stays blank
  EXPECT_TRUE(budget.tryReload(t0 + 60'000));   // the first one has aged out
  EXPECT_FALSE(budget.tryReload(t0 + 60'001));
}

}  // namespace
}  // namespace orvalia::host
