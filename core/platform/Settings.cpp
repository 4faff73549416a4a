#include "core/platform/Settings.h"

namespace orvalia {

std::string Settings::toJsonText() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!shortcut.is_null()) out["shortcut"] = shortcut;
  if (!nombre.is_null()) out["nombre"] = nombre;
  if (!lastPanicoId.is_null()) out["lastPanicoId"] = lastPanicoId;
  return out.dump();
}

Settings Settings::fromJsonText(const std::string& text) {
  Settings s;
  nlohmann::json parsed = nlohmann::json::parse(text.empty() ? std::string("{}") : text, nullptr,
                                                /*allow_exceptions=*/false);
  if (!parsed.is_object()) return s;
  auto take = [&parsed](const char* key) {
    auto it = parsed.find(key);
    return it == parsed.end() ? nlohmann::json() : *it;
  };
  s.shortcut = take("shortcut");
  s.nombre = take("nombre");
  s.lastPanicoId = take("lastPanicoId");
  return s;
}

}  // namespace orvalia
