#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/common/HotkeyService.h"

namespace orvalia::host {

// Global shortcuts as passive key grabs on the X root window, on a connection of our own whose
// socket the GLib main loop watches. Without an X display every registration fails.
class X11Hotkeys final : public HotkeyService {
 public:
  // Opens the display named by DISPLAY; a missing display is reported at registration.
  X11Hotkeys();
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Answers at once: throws on failure, else the task has completed.
  Task<void> registerHotkey(const std::string& accelerator,
                            std::function<void(HotkeyState)> onEvent) override;
  void unregisterHotkey(const std::string& accelerator) override;
  bool isRegistered(const std::string& accelerator) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalia::host
