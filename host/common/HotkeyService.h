#pragma once

#include <functional>
#include <string>

namespace orvalia::host {

enum class HotkeyState { Pressed, Released };

// The OS global-shortcut service for accelerator strings ("Control+Alt+P").
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  // Grabs the combination; throws HostError when the key name is unknown or another program holds
  // it.
  virtual void registerHotkey(const std::string& accelerator,
                              std::function<void(HotkeyState)> onEvent) = 0;
  // Releases a combination this program holds; nothing when it holds none.
  virtual void unregisterHotkey(const std::string& accelerator) = 0;
  // Whether this program holds the combination.
  virtual bool isRegistered(const std::string& accelerator) const = 0;
};

}  // namespace orvalia::host
