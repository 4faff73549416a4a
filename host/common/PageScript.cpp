#include "host/common/PageScript.h"

namespace orvalia::host {

std::string scriptJson(const nlohmann::ordered_json& value) {
  const std::string json =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9; they only occur inside strings here.
    if (json.compare(i, 2, "\xE2\x80") == 0 && i + 2 < json.size() &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::optional<std::string> pageMessageScript(const std::string& message) {
  // Read and written again, so that only one JSON value can ever stand inside the call.
  const auto value = nlohmann::ordered_json::parse(message, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return "window.__orvaliaBridge && window.__orvaliaBridge.receive(" + scriptJson(value) + ")";
}

}  // namespace orvalia::host
