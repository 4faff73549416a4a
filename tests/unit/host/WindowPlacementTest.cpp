#include "host/common/WindowPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace orvalia::host {

std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}
std::ostream& operator<<(std::ostream& out, const PixelSize& s) {
  return out << s.width << "x" << s.height;
}

namespace {

constexpr PixelSize CLIENT_LOGICAL{460, 640};

// What the frame of the window (caption, borders) adds at each scale, as Wine measures it.
PixelSize frameAt(double scale) {
  if (scale == 1.0) return {6, 25};
  if (scale == 1.25) return {6, 30};
  if (scale == 1.5) return {6, 34};
  if (scale == 1.75) return {6, 39};
  return {6, 43};  // 2.0
}

struct Row {
  std::string name;
  ScreenRect workArea;
  double scale;
  // Centred when the window opens; kept near (x, y) when it was there, or the system suggests it.
  bool centred;
  int x, y;
  ScreenRect placed;
  PixelSize client;
};

const std::vector<Row> ROWS = {
    // Common screens, the taskbar at the bottom (40 logical pixels high).
    {"1366x768 at 100 %", {0, 0, 1366, 728}, 1.0, true, 0, 0, {450, 31, 466, 665}, {460, 640}},
    {"1366x768 at 125 %", {0, 0, 1366, 718}, 1.25, true, 0, 0, {392, 0, 581, 718}, {575, 688}},
    {"1366x768 at 150 %", {0, 0, 1366, 708}, 1.5, true, 0, 0, {335, 0, 696, 708}, {690, 674}},
    {"1280x720 at 100 %", {0, 0, 1280, 680}, 1.0, true, 0, 0, {407, 7, 466, 665}, {460, 640}},
    {"1920x1080 at 100 %", {0, 0, 1920, 1040}, 1.0, true, 0, 0, {727, 187, 466, 665}, {460, 640}},
    {"1920x1080 at 175 %", {0, 0, 1920, 1010}, 1.75, true, 0, 0, {554, 0, 811, 1010}, {805, 971}},
    {"1920x1080 at 200 %", {0, 0, 1920, 1000}, 2.0, true, 0, 0, {497, 0, 926, 1000}, {920, 957}},
    // 1366x768 at 125 %, the taskbar on each edge: the window never covers it.
    {"taskbar at the top", {0, 50, 1366, 718}, 1.25, true, 0, 0, {392, 50, 581, 718}, {575, 688}},
    {"taskbar at the left", {100, 0, 1266, 768}, 1.25, true, 0, 0, {442, 0, 581, 768}, {575, 738}},
    {"taskbar at the right", {0, 0, 1266, 768}, 1.25, true, 0, 0, {342, 0, 581, 768}, {575, 738}},
    // Two monitors: a 1366x768 one at 125 % left of the primary, a 2560x1440 one at 150 % right
    // of a 1920x1080 primary and 200 pixels higher.
    {"second monitor, left",
     {-1366, 0, 1366, 768},
     1.25,
     true,
     0,
     0,
     {-974, 0, 581, 768},
     {575, 738}},
    {"second monitor, right",
     {1920, -200, 2560, 1440},
     1.5,
     true,
     0,
     0,
     {2852, 23, 696, 994},
     {690, 960}},
    {"dragged across the primary's edge",
     {0, 0, 1920, 1040},
     1.0,
     false,
     1800,
     900,
     {1454, 375, 466, 665},
     {460, 640}},
    {"moved onto the left monitor",
     {-1366, 0, 1366, 768},
     1.25,
     false,
     -600,
     100,
     {-600, 0, 581, 768},
     {575, 738}},
    {"left where it fits",
     {0, 0, 1920, 1040},
     1.0,
     false,
     100,
     100,
     {100, 100, 466, 665},
     {460, 640}},
    {"left beyond the top-left corner",
     {0, 0, 1366, 728},
     1.0,
     false,
     -50,
     -10,
     {0, 0, 466, 665},
     {460, 640}},
    // Degenerate: nothing but the frame fits.
    {"a work area smaller than the frame", {0, 0, 4, 20}, 1.0, true, 0, 0, {0, 0, 4, 20}, {0, 0}},
};

TEST(WindowPlacementTest, TheWindowLiesInsideTheWorkAreaAtItsSizeWhereThatFits) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    const WindowPlacement placement(CLIENT_LOGICAL, row.scale, frameAt(row.scale));
    const ScreenRect placed = row.centred ? placement.centredIn(row.workArea)
                                          : placement.keptIn(row.workArea, row.x, row.y);
    EXPECT_EQ(placed, row.placed);
    EXPECT_TRUE(row.workArea.contains(placed)) << placed << " leaves " << row.workArea;
    EXPECT_EQ(placement.clientSizeIn(row.workArea), row.client);

    const PixelSize wanted{static_cast<int>(std::lround(460 * row.scale)),
                           static_cast<int>(std::lround(640 * row.scale))};
    const bool fits = row.client == wanted;
    EXPECT_EQ(placement.fitsIn(row.workArea), fits);
    if (!fits) {
      // As large as fits: cut only where the work area ends.
      EXPECT_TRUE(placed.width == row.workArea.width || placed.height == row.workArea.height);
    }
  }
}

TEST(WindowPlacementTest, TheWantedSizeIsTheLogicalClientAreaAtTheScalePlusTheFrame) {
  EXPECT_EQ(WindowPlacement(CLIENT_LOGICAL, 1.0, {6, 25}).wantedOuterSize(), (PixelSize{466, 665}));
  EXPECT_EQ(WindowPlacement(CLIENT_LOGICAL, 1.5, {6, 34}).wantedOuterSize(), (PixelSize{696, 994}));
  EXPECT_EQ(WindowPlacement(CLIENT_LOGICAL, 2.0, {0, 0}).wantedOuterSize(), (PixelSize{920, 1280}));
  // 110 dpi: 527.08 and 733.33 device pixels, rounded as the system rounds.
  EXPECT_EQ(WindowPlacement(CLIENT_LOGICAL, 110.0 / 96, {0, 0}).wantedOuterSize(),
            (PixelSize{527, 733}));
}

}  // namespace
}  // namespace orvalia::host
