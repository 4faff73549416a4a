#include "host/common/ViewBridge.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/errors/Errors.h"
#include "core/shortcut/ShortcutModel.h"

namespace orvalia::host {

namespace {

enum class ArgType { String, Boolean };

using Signature = std::vector<std::pair<std::string, ArgType>>;

const std::map<std::string, Signature>& viewCommands() {
  static const std::map<std::string, Signature> commands = {
      {"ready", {}},
      {"register", {{"code", ArgType::String}}},
      {"forget", {}},
      {"set_shortcut", {{"accelerator", ArgType::String}}},
      {"capture_key",
       {{"key", ArgType::String},
        {"code", ArgType::String},
        {"ctrlKey", ArgType::Boolean},
        {"altKey", ArgType::Boolean},
        {"shiftKey", ArgType::Boolean},
        {"metaKey", ArgType::Boolean}}},
      {"open_settings", {}},
      {"close_settings", {}},
      {"cancel_panic", {}},
      {"request_location_permission", {}},
      {"test_location", {}},
      {"verify_device", {}},
  };
  return commands;
}

bool hasType(const nlohmann::json& value, ArgType type) {
  return type == ArgType::String ? value.is_string() : value.is_boolean();
}

std::optional<std::int64_t> integerId(const nlohmann::json& id) {
  if (id.is_number_unsigned() && id.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

// The id of an oversized message, read from the head only: {"id":N,... as the page writes it.
std::optional<std::int64_t> leadingId(const std::string& text) {
  const std::string head = "{\"id\":";
  if (text.compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t i = head.size();
  std::int64_t id = 0;
  std::size_t digits = 0;
  while (i < text.size() && digits < 15 && text[i] >= '0' && text[i] <= '9') {
    id = id * 10 + (text[i++] - '0');
    ++digits;
  }
  if (digits == 0 || i >= text.size() || text[i] != ',') return std::nullopt;
  return id;
}

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

}  // namespace

std::variant<BridgeCall, BridgeRefusal> validateBridgeMessage(
    const std::string& text, const std::string& origin,
    const std::function<bool(const std::string&)>& isAppPage) {
  if (!isAppPage(origin)) return BridgeRefusal{std::nullopt, "message from a page outside the app"};
  if (text.size() > ViewBridge::MAX_MESSAGE_BYTES) {
    return BridgeRefusal{leadingId(text), "message larger than 64 KiB"};
  }
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return BridgeRefusal{std::nullopt, "message is not JSON"};
  if (!message.is_object()) return BridgeRefusal{std::nullopt, "message is not a JSON object"};
  auto idField = message.find("id");
  auto id = idField == message.end() ? std::nullopt : integerId(*idField);
  if (!id) return BridgeRefusal{std::nullopt, "message without an integer id"};
  for (const auto& [key, value] : message.items()) {
    if (key != "id" && key != "name" && key != "args") {
      return BridgeRefusal{id, "unexpected message member: " + key};
    }
  }
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return BridgeRefusal{id, "message without a command name"};
  }
  auto args = message.find("args");
  if (args == message.end() || !args->is_object()) {
    return BridgeRefusal{id, "message without an args object"};
  }
  auto command = viewCommands().find(name->get<std::string>());
  if (command == viewCommands().end()) {
    return BridgeRefusal{id, "unknown command: " + name->get<std::string>()};
  }
  const Signature& signature = command->second;
  for (const auto& [argName, type] : signature) {
    auto arg = args->find(argName);
    if (arg == args->end()) return BridgeRefusal{id, "missing argument: " + argName};
    if (!hasType(*arg, type)) {
      return BridgeRefusal{id, "argument " + argName + " must be a " +
                                   (type == ArgType::String ? "string" : "boolean")};
    }
  }
  for (const auto& [argName, value] : args->items()) {
    bool known = false;
    for (const auto& expected : signature) known = known || expected.first == argName;
    if (!known) return BridgeRefusal{id, "unexpected argument: " + argName};
  }
  return BridgeCall{*id, command->first, *args};
}

ViewBridge::ViewBridge(AppController& controller, PageChannel& page,
                       std::function<bool(const std::string&)> isAppPage)
    : controller_(controller), page_(page), isAppPage_(std::move(isAppPage)) {
  unsubscribe_ = controller_.subscribe([this](const AppState& state) { pushState(state); });
  page_.onMessage(
      [this](const std::string& text, const std::string& origin) { receive(text, origin); });
}

ViewBridge::~ViewBridge() {
  page_.onMessage({});
  if (unsubscribe_) unsubscribe_();
}

void ViewBridge::receive(const std::string& text, const std::string& origin) {
  auto verdict = validateBridgeMessage(text, origin, isAppPage_);
  if (auto* refusal = std::get_if<BridgeRefusal>(&verdict)) {
    spdlog::warn("bridge: refused a page message: {}", refusal->reason);
    // A page outside the app gets no answer: nothing of ours runs in it.
    if (refusal->id && isAppPage_(origin)) {
      reply(page_.pageId(), *refusal->id, false, refusal->reason);
    }
    return;
  }
  auto task = run(page_.pageId(), std::get<BridgeCall>(std::move(verdict)));
}

Task<void> ViewBridge::run(std::uint64_t page, BridgeCall call) {
  try {
    nlohmann::ordered_json result = co_await perform(call.name, std::move(call.args));
    reply(page, call.id, true, result);
  } catch (...) {
    const std::string why = describeFailure(std::current_exception());
    spdlog::warn("bridge: command {} failed: {}", call.name, why);
    reply(page, call.id, false, call.name + " failed: " + why);
  }
}

Task<nlohmann::ordered_json> ViewBridge::perform(std::string name, nlohmann::json args) {
  if (name == "ready") {
    spdlog::debug("bridge: the page asked for the state");
    pushState(controller_.state());
    page_.pageReady();
    co_return nullptr;
  }
  if (name == "register") {
    co_return optionalText(co_await controller_.registerDevice(args["code"].get<std::string>()));
  }
  if (name == "forget") {
    co_await controller_.forget();
    co_return nullptr;
  }
  if (name == "set_shortcut") {
    co_return optionalText(
        co_await controller_.setShortcut(args["accelerator"].get<std::string>()));
  }
  if (name == "capture_key") {
    KeyEvent event;
    event.key = args["key"].get<std::string>();
    event.code = args["code"].get<std::string>();
    event.ctrlKey = args["ctrlKey"].get<bool>();
    event.altKey = args["altKey"].get<bool>();
    event.shiftKey = args["shiftKey"].get<bool>();
    event.metaKey = args["metaKey"].get<bool>();
    nlohmann::ordered_json outcome = nlohmann::ordered_json::object();
    outcome["accelerator"] = optionalText(captureShortcut(event));
    outcome["hint"] = optionalText(captureHint(event, controller_.labels().modifiers));
    co_return outcome;
  }
  if (name == "open_settings") {
    controller_.openSettings();
    co_return nullptr;
  }
  if (name == "close_settings") {
    controller_.closeSettings();
    co_return nullptr;
  }
  if (name == "cancel_panic") {
    CancelOutcome outcome = co_await controller_.cancelPanic();
    co_return outcome.toJson();
  }
  if (name == "request_location_permission") {
    auto started = controller_.requestLocationPermission();  // not waited for
    co_return nullptr;
  }
  if (name == "test_location") {
    CheckResult result = co_await controller_.verification().testLocation();
    co_return result.toJson();
  }
  if (name == "verify_device") {
    std::vector<CheckResult> results = co_await controller_.verification().verifyDevice();
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const auto& r : results) lines.push_back(r.toJson());
    co_return lines;
  }
  throw HostError("no handler for " + name);  // validation lets only known commands through
}

void ViewBridge::reply(std::uint64_t page, std::int64_t id, bool ok,
                       const nlohmann::ordered_json& value) {
  // The page that asked is gone: its ids mean nothing to the one loaded now.
  if (page != page_.pageId()) return;
  nlohmann::ordered_json message;
  message["kind"] = "reply";
  message["id"] = id;
  message["ok"] = ok;
  message["value"] = value;
  post(message);
}

void ViewBridge::pushState(const AppState& state) {
  const PlatformLabels& labels = controller_.labels();
  nlohmann::ordered_json payload;
  payload["state"] = state.toJson();
  payload["labels"] = {{"modifiers", labels.modifiers},
                       {"defaultShortcut", labels.defaultShortcut},
                       {"locationHelp", labels.locationHelp},
                       {"allowedKeys", ALLOWED_KEYS_TEXT}};
  // The page shows what the shortcut model formats; it does not format texts of its own.
  payload["shortcutDisplay"] = displayShortcut(state.shortcut);
  nlohmann::ordered_json message;
  message["kind"] = "state";
  message["payload"] = std::move(payload);
  post(message);
}

void ViewBridge::post(const nlohmann::ordered_json& message) {
  // Texts that are not UTF-8 (from the service, say) are replaced rather than breaking the text.
  page_.postMessage(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace orvalia::host
