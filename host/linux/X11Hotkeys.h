#pragma once

#include <memory>
#include <string>

#include "host/common/DirectHotkeys.h"

namespace orvalia::host {

// Global shortcuts as passive key grabs on the X root window, on a connection of our own whose
// socket the GLib main loop watches. Without an X display every registration fails.
class X11Hotkeys final : public DirectHotkeys {
 public:
  // Opens the display named by DISPLAY; a missing display is reported at registration.
  X11Hotkeys();
  ~X11Hotkeys() override;

 private:
  void grab(const Accelerator& parsed, const std::string& canonical,
            const std::string& accelerator) override;
  void release(const std::string& canonical) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalia::host
