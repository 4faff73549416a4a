#pragma once

namespace orvalia {

// A position in degrees, as the location service reported it.
struct Coordinates {
  double lat = 0;
  double lng = 0;
  bool operator==(const Coordinates&) const = default;
};

}  // namespace orvalia
