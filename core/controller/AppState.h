#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/Platform.h"

namespace orvalia {

// The observable state of the front end; the controller replaces it as a whole on every change.
struct AppState {
  std::optional<bool> registered;  // none until init has read the device token
  std::optional<std::string> nombre;
  std::string shortcut;
  std::optional<std::string> shortcutError;
  std::optional<std::string> message;
  std::string view = "main";  // "main" or "settings"
  LocationPermissionState locationPermission = LocationPermissionState::Unknown;
  std::optional<std::string> registerNotice;

  // The fields in the order above; absent values as null.
  nlohmann::ordered_json toJson() const;
  bool operator==(const AppState&) const = default;
};

}  // namespace orvalia
