#include "core/controller/AppState.h"

namespace orvalia {

namespace {

template <class T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json AppState::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["registered"] = orNull(registered);
  out["nombre"] = orNull(nombre);
  out["shortcut"] = shortcut;
  out["shortcutError"] = orNull(shortcutError);
  out["message"] = orNull(message);
  out["view"] = view;
  out["locationPermission"] = permissionText(locationPermission);
  out["registerNotice"] = orNull(registerNotice);
  return out;
}

}  // namespace orvalia
