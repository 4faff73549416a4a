#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/common/HotkeyService.h"

namespace orvalia::host {

// Global shortcuts through RegisterHotKey on a message-only window of the calling thread, whose
// message loop delivers the presses. Windows reports presses only, so no Released event comes.
class Win32Hotkeys final : public HotkeyService {
 public:
  // Creates the window; when it cannot be created every registration fails with the reason.
  Win32Hotkeys();
  ~Win32Hotkeys() override;
  Win32Hotkeys(const Win32Hotkeys&) = delete;
  Win32Hotkeys& operator=(const Win32Hotkeys&) = delete;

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
