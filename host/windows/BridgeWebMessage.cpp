#include "host/windows/BridgeWebMessage.h"

#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalia::host {

namespace {
constexpr std::string_view REPLY_PREFIX = "window.__orvaliaBridge && window.__orvaliaBridge.reply(";
constexpr std::string_view STATE_PREFIX = "window.__orvaliaBridge && window.__orvaliaBridge.state(";

// The JSON between a prefix and the closing parenthesis, parsed; nothing when it is not JSON.
std::optional<nlohmann::ordered_json> parseJson(std::string_view text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::string> bridgeWebMessage(const std::string& script) {
  std::string_view text(script);
  if (!text.ends_with(')')) return std::nullopt;
  nlohmann::ordered_json message;
  if (text.starts_with(STATE_PREFIX)) {
    auto payload =
        parseJson(text.substr(STATE_PREFIX.size(), text.size() - STATE_PREFIX.size() - 1));
    if (!payload) return std::nullopt;
    message["kind"] = "state";
    message["payload"] = std::move(*payload);
    return message.dump();
  }
  if (!text.starts_with(REPLY_PREFIX)) return std::nullopt;
  text = text.substr(REPLY_PREFIX.size(), text.size() - REPLY_PREFIX.size() - 1);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  bool ok = false;
  if (text.starts_with(", true, ")) {
    ok = true;
    text.remove_prefix(8);
  } else if (text.starts_with(", false, ")) {
    text.remove_prefix(9);
  } else {
    return std::nullopt;
  }
  auto value = parseJson(text);
  if (!value) return std::nullopt;
  message["kind"] = "reply";
  message["id"] = id;
  message["ok"] = ok;
  message["value"] = std::move(*value);
  return message.dump();
}

}  // namespace orvalia::host
