#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/LocationAccess.h"

namespace orvalia::host {

// One-shot positions from GeoClue 2 on the system bus. GeoClue has no permission query: the
// permission is Unknown until a request shows it (a fix: Granted; the agent's refusal: Denied).
class GeoClueLocation final : public LocationAccess {
 public:
  // A service when GeoClue runs or can be started on the system bus, else nullptr; asks the bus
  // with a short timeout, so a missing service never holds up the start.
  static std::unique_ptr<GeoClueLocation> probe(EventLoop& loop, std::string desktopId);

  GeoClueLocation(EventLoop& loop, std::string desktopId);
  ~GeoClueLocation() override;
  GeoClueLocation(const GeoClueLocation&) = delete;
  GeoClueLocation& operator=(const GeoClueLocation&) = delete;

  // enableHighAccuracy asks for the exact level (satellite receivers); otherwise street level,
  // which Wi-Fi positioning gives. timeoutMs <= 0: no time limit of ours.
  void getCurrentPosition(const PositionOptions& options, std::function<void(Position)> onPosition,
                          std::function<void(PositionError)> onError) override;
  LocationPermissionState permission() const override { return permission_; }

  struct Request;

 private:
  EventLoop& loop_;
  std::string desktopId_;
  LocationPermissionState permission_ = LocationPermissionState::Unknown;
  std::optional<Position> last_;
  std::int64_t lastAtMs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvalia::host
