#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace orvalia {

struct PositionOptions {
  bool enableHighAccuracy = false;
  std::int64_t timeoutMs = 0;
  std::int64_t maximumAgeMs = 0;
};

// A position as the location service reports it.
struct Position {
  double lat = 0;
  double lng = 0;
  std::optional<double> accuracyM;
};

// Why no position came: 1 permission denied, 2 position unavailable, 3 timeout (or no code).
struct PositionError {
  std::optional<int> code;
};

// The operating system's location service: one-shot requests that cannot be withdrawn.
class LocationService {
 public:
  virtual ~LocationService() = default;
  // Starts a one-shot request; later calls exactly one of the handlers on the loop thread.
  // May throw at once when the request cannot be made.
  virtual void getCurrentPosition(const PositionOptions& options,
                                  std::function<void(Position)> onPosition,
                                  std::function<void(PositionError)> onError) = 0;
};

}  // namespace orvalia
