#include "host/windows/GeolocatorLocation.h"

#include <gtest/gtest.h>

#include "host/windows/WinLoop.h"

namespace orvalia::host {
namespace {

// Wine registers no Windows.Devices.Geolocation classes: the probe must say "no service" (which
// the location probe reports as "unsupported"), also when asked again, and leave the thread's
// apartment usable.
TEST(GeolocatorLocation, ProbeWithoutTheGeolocatorClassGivesNoService) {
  WinLoop loop;
  EXPECT_EQ(GeolocatorLocation::probe(loop), nullptr);
  EXPECT_EQ(GeolocatorLocation::probe(loop), nullptr);
}

}  // namespace
}  // namespace orvalia::host
