#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvalia::host {

// The host's events ("tray-cancel", "open-settings"), delivered in-process to their subscribers.
class HostEvents {
 public:
  static constexpr const char* TRAY_CANCEL = "tray-cancel";
  static constexpr const char* OPEN_SETTINGS = "open-settings";

  // Adds a handler for the named event; subscriptions are never removed.
  void listen(const std::string& event, std::function<void()> handler);
  // Calls every handler of the event in subscription order; a throwing handler does not stop the
  // rest.
  void emit(const std::string& event);

 private:
  std::vector<std::pair<std::string, std::function<void()>>> handlers_;
};

}  // namespace orvalia::host
