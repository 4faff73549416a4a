#pragma once

#include <memory>

#include "core/async/EventLoop.h"
#include "host/common/LocationAccess.h"
#include "host/common/LoopInbox.h"

namespace orvalia::host {

namespace winrt {
struct Geolocator;
struct GeolocatorStatics;
}  // namespace winrt

// One-shot positions from the Windows location service (WinRT Geolocator, made at the first
// position request). The permission is read from the access status, asked once at start and again
// after every request.
class GeolocatorLocation final : public LocationAccess {
 public:
  // The service when the Geolocator class can be activated on this system, else nullptr. Loop
  // thread; the instance must be destroyed on that thread too.
  static std::unique_ptr<GeolocatorLocation> probe(EventLoop& loop);

  ~GeolocatorLocation() override;
  GeolocatorLocation(const GeolocatorLocation&) = delete;
  GeolocatorLocation& operator=(const GeolocatorLocation&) = delete;

  // Accuracy is what the system gives (no high-accuracy request); timeoutMs <= 0: no limit of ours.
  void getCurrentPosition(const PositionOptions& options, std::function<void(Position)> onPosition,
                          std::function<void(PositionError)> onError) override;
  LocationPermissionState permission() const override { return permission_; }

 private:
  GeolocatorLocation(EventLoop& loop, winrt::Geolocator* geolocator,
                     winrt::GeolocatorStatics* statics, bool balanceRoInitialize);
  void refreshPermission();
  // Makes the Geolocator if it is not made yet; answers the HRESULT.
  long activate();

  winrt::Geolocator* geolocator_;
  winrt::GeolocatorStatics* statics_;
  bool balanceRoInitialize_;
  LocationPermissionState permission_ = LocationPermissionState::Unknown;
  LoopInbox inbox_;
};

}  // namespace orvalia::host
