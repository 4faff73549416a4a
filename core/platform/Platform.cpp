/*
 * Maps a location permission state to its lower-case word; Unknown and values outside the
 * enumeration both end at the final return.
 */
#include "core/platform/Platform.h"

namespace orvalia {

const char* permissionText(LocationPermissionState state) {
  switch (state) {
    case LocationPermissionState::Granted:
      return "granted";
    case LocationPermissionState::Prompt:
      return "prompt";
    case LocationPermissionState::Denied:
      return "denied";
    case LocationPermissionState::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace orvalia
