#include "host/common/WindowPlacement.h"

#include <algorithm>
#include <cmath>

namespace orvalia::host {

namespace {

int scaled(int logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

// The start of a span of `size` placed at `wanted` within [low, low + room), as little moved as
// possible; a span as large as the room starts at low.
int keptWithin(int wanted, int size, int low, int room) {
  return std::clamp(wanted, low, low + std::max(0, room - size));
}

}  // namespace

bool ScreenRect::contains(const ScreenRect& other) const {
  return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
}

WindowPlacement::WindowPlacement(PixelSize clientLogical, double scale, PixelSize frame)
    : client_{scaled(clientLogical.width, scale), scaled(clientLogical.height, scale)},
      frame_(frame) {}

PixelSize WindowPlacement::wantedOuterSize() const {
  return {client_.width + frame_.width, client_.height + frame_.height};
}

PixelSize WindowPlacement::outerSizeIn(const ScreenRect& workArea) const {
  const PixelSize wanted = wantedOuterSize();
  return {std::min(wanted.width, std::max(0, workArea.width)),
          std::min(wanted.height, std::max(0, workArea.height))};
}

PixelSize WindowPlacement::clientSizeIn(const ScreenRect& workArea) const {
  const PixelSize outer = outerSizeIn(workArea);
  return {std::max(0, outer.width - frame_.width), std::max(0, outer.height - frame_.height)};
}

bool WindowPlacement::fitsIn(const ScreenRect& workArea) const {
  return clientSizeIn(workArea) == client_;
}

ScreenRect WindowPlacement::centredIn(const ScreenRect& workArea) const {
  const PixelSize outer = outerSizeIn(workArea);
  return {workArea.x + (workArea.width - outer.width) / 2,
          workArea.y + (workArea.height - outer.height) / 2, outer.width, outer.height};
}

ScreenRect WindowPlacement::keptIn(const ScreenRect& workArea, int x, int y) const {
  const PixelSize outer = outerSizeIn(workArea);
  return {keptWithin(x, outer.width, workArea.x, workArea.width),
          keptWithin(y, outer.height, workArea.y, workArea.height), outer.width, outer.height};
}

}  // namespace orvalia::host
