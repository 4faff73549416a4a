#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvalia::host {

// A JSON value as script text: also safe where a script parser or an HTML parser would read
// line separators (U+2028, U+2029) or "</" differently.
std::string scriptJson(const nlohmann::ordered_json& value);

// For a web view that takes scripts only: the one script that hands a host message to the page,
// window.__orvaliaBridge.receive(message), harmless before the page's script has run. Nothing
// when message is not the JSON text of an object.
std::optional<std::string> pageMessageScript(const std::string& message);

}  // namespace orvalia::host
