#pragma once

#include "core/platform/LocationService.h"
#include "core/platform/Platform.h"

namespace orvalia::host {

// The OS location service together with what it can tell about the user's permission.
class LocationAccess : public LocationService {
 public:
  // Granted, Prompt, Denied, or Unknown when the OS does not say.
  virtual LocationPermissionState permission() const = 0;
};

}  // namespace orvalia::host
