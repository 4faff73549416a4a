#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/AppOrigin.h"
#include "host/common/CoreRuntime.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/unit/host/FakeSecretStore.h"

namespace orvalia::host {

// The core as the program wires it (wireCore) on stand-ins of the host services, driven as the app
// page drives it: view commands through the bridge, answers from its replies.
class CoreRig {
 public:
  // Lets the loop work until done() or a limit; done()'s last answer.
  using Settle = std::function<bool(const std::function<bool()>&)>;
  struct Options {
    std::string osKind = "linux";
    LocationAccess* location = nullptr;     // none: the system has no location service
    AutostartService* autostart = nullptr;  // none: the rig's FakeAutostart
  };

  // Wires the core at once, so the controller's start-up begins on the loop.
  CoreRig(EventLoop& loop, Settle settle, Options options) : settle_(std::move(settle)) {
    core_ = wireCore(
        HostParts{loop, vault, events, window, page, notifier, console, folder.path(),
                  [this] { return arguments; }},
        OsWiring{nullptr, hotkeys, options.autostart != nullptr ? *options.autostart : autostart,
                 http, options.location, std::move(options.osKind), is_app_origin});
  }
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  // Sends the view command as the app page does; the reply comes under the id answered.
  std::int64_t send(const std::string& name,
                    const nlohmann::json& args = nlohmann::json::object()) {
    const std::int64_t id = ++lastId_;
    page.send(nlohmann::json{{"id", id}, {"name", name}, {"args", args}}.dump(),
              APP_ORIGINS.front() + std::string("/index.html"));
    return id;
  }
  // The value of the command's reply; throws std::runtime_error when the command failed or no
  // reply came.
  nlohmann::json answer(std::int64_t id) {
    std::optional<nlohmann::json> reply;
    settle_([&] { return (reply = replyTo(id)).has_value(); });
    if (!reply) throw std::runtime_error("no reply to command " + std::to_string(id));
    if (!reply->at("ok").get<bool>()) throw std::runtime_error(reply->at("value").dump());
    return reply->at("value");
  }
  nlohmann::json call(const std::string& name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    return answer(send(name, args));
  }

  FakeSecretStore secrets;
  TokenVault vault{secrets};
  std::vector<std::string> arguments{
      "red-orvalia"};  // the process's, as launched_hidden reads them
  HostEvents events;
  FakeWindow window;
  FakePage page;
  FakeNotifier notifier;
  FakeHotkeys hotkeys;
  FakeAutostart autostart;
  FakeHttpClient http;
  RecordingConsole console;
  TempFolder folder;

 private:
  std::optional<nlohmann::json> replyTo(std::int64_t id) const {
    for (const auto& text : page.messages) {
      auto message = nlohmann::json::parse(text);
      if (message.value("kind", "") == "reply" && message.value("id", -1) == id) return message;
    }
    return std::nullopt;
  }

  Settle settle_;
  std::int64_t lastId_ = 0;
  std::unique_ptr<CoreRuntime> core_;
};

}  // namespace orvalia::host
