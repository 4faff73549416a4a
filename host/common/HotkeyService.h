#pragma once

#include <functional>
#include <string>

#include "core/async/Task.h"

namespace orvalia::host {

enum class HotkeyState { Pressed, Released };

// The OS global-shortcut service for accelerator strings ("Control+Alt+P").
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  // Grabs the combination; the task completes once the OS holds it. Fails (at the call or through
  // the task) with HostError when the key name is unknown or another program holds it, and with
  // ShortcutUnavailableError when the desktop gives no shortcut at all.
  virtual Task<void> registerHotkey(const std::string& accelerator,
                                    std::function<void(HotkeyState)> onEvent) = 0;
  // Releases a combination this program holds; nothing when it holds none.
  virtual void unregisterHotkey(const std::string& accelerator) = 0;
  // Whether this program holds the combination.
  virtual bool isRegistered(const std::string& accelerator) const = 0;
};

}  // namespace orvalia::host
