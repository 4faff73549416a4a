#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/common/HotkeyService.h"

namespace orvalia::host {

// Global shortcuts through the desktop portal's GlobalShortcuts interface on the session bus, for
// Wayland sessions. One portal session at a time, under a token that stays the same between runs
// (the desktop files the user's triggers under it), holding the one shortcut: the portal binds a
// session's shortcuts once only, so a new combination replaces the session, and closing the
// session gives the shortcut back. The portal may ask the user; the registration completes with
// the user's answer. When the desktop binds the shortcut to another trigger than the chosen one,
// that trigger sends the presses and the registration fails with ShortcutUnavailableError naming
// it; isRegistered is then false.
class PortalHotkeys final : public HotkeyService {
 public:
  // Nothing is asked of the bus before the first registration.
  PortalHotkeys();
  ~PortalHotkeys() override;
  PortalHotkeys(const PortalHotkeys&) = delete;
  PortalHotkeys& operator=(const PortalHotkeys&) = delete;

  Task<void> registerHotkey(const std::string& accelerator,
                            std::function<void(HotkeyState)> onEvent) override;
  void unregisterHotkey(const std::string& accelerator) override;
  bool isRegistered(const std::string& accelerator) const override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvalia::host
