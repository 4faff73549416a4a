#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvalia {

// The persisted record. Values are kept as loaded (not validated here); null means absent.
struct Settings {
  nlohmann::json shortcut;      // accelerator string
  nlohmann::json nombre;        // subscriber's full name
  nlohmann::json lastPanicoId;  // id of the last accepted panic

  // The JSON text: keys in the order shortcut, nombre, lastPanicoId; absent ones left out.
  std::string toJsonText() const;
  // No text, not JSON or not an object: the empty record.
  static Settings fromJsonText(const std::string& text);

  bool operator==(const Settings&) const = default;
};

}  // namespace orvalia
