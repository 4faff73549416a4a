#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/async/Task.h"
#include "core/controller/AppController.h"
#include "host/common/PageChannel.h"

namespace orvalia::host {

// A page message that passed validation.
struct BridgeCall {
  std::int64_t id = 0;
  std::string name;
  nlohmann::json args;
};

// A refused page message: the English reason, and the id to answer when one could be read.
struct BridgeRefusal {
  std::optional<std::int64_t> id;
  std::string reason;
};

// Checks one page message strictly: size, origin, shape {id:int, name:string, args:object},
// known view command, exactly its arguments with their types.
std::variant<BridgeCall, BridgeRefusal> validateBridgeMessage(
    const std::string& text, const std::string& origin,
    const std::function<bool(const std::string&)>& isAppPage);

// The host side of the page bridge: view commands to controller operations, and the state pushed
// to the page on every change and on "ready". It answers the page in JSON messages,
// {"kind":"reply","id","ok","value"} and {"kind":"state","payload"}, whatever the web view. Must
// outlive the commands it started.
class ViewBridge {
 public:
  static constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;

  ViewBridge(AppController& controller, PageChannel& page,
             std::function<bool(const std::string&)> isAppPage);
  ~ViewBridge();
  ViewBridge(const ViewBridge&) = delete;
  ViewBridge& operator=(const ViewBridge&) = delete;

  // One message of the page, as the web view delivered it.
  void receive(const std::string& text, const std::string& origin);

 private:
  Task<void> run(std::uint64_t page, BridgeCall call);
  Task<nlohmann::ordered_json> perform(std::string name, nlohmann::json args);
  // Answers call id of the given page; dropped when another page has been loaded since.
  void reply(std::uint64_t page, std::int64_t id, bool ok, const nlohmann::ordered_json& value);
  void pushState(const AppState& state);
  void post(const nlohmann::ordered_json& message);

  AppController& controller_;
  PageChannel& page_;
  std::function<bool(const std::string&)> isAppPage_;
  std::function<void()> unsubscribe_;
};

}  // namespace orvalia::host
