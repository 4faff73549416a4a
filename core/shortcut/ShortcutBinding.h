#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/async/Task.h"
#include "core/platform/Platform.h"

namespace orvalia {

// The one global shortcut this program holds, registered through the platform. Its coroutines
// refer to this object: it must outlive every task it started.
class ShortcutBinding {
 public:
  // onPress runs for every press of the bound shortcut.
  ShortcutBinding(Platform& platform, std::function<void()> onPress);

  // The accelerator held now; none after a failed registration.
  const std::optional<std::string>& active() const { return active_; }
  // Registers accelerator: none on success, else the text for the user.
  Task<std::optional<std::string>> bind(std::string accelerator);
  // Lets go of the held accelerator and binds the new one, binding the old one again when that
  // fails: none on success, else the text for the user (the restore's outcome is not told).
  Task<std::optional<std::string>> rebind(std::string accelerator);

 private:
  Platform& platform_;
  std::function<void()> onPress_;
  std::optional<std::string> active_;
};

}  // namespace orvalia
