#pragma once

#include <memory>
#include <string>

#include "host/common/DirectHotkeys.h"

namespace orvalia::host {

// Global shortcuts through RegisterHotKey on a message-only window of the calling thread, whose
// message loop delivers the presses. Windows reports presses only, so no Released event comes.
class Win32Hotkeys final : public DirectHotkeys {
 public:
  // Creates the window; when it cannot be created every registration fails with the reason.
  Win32Hotkeys();
  ~Win32Hotkeys() override;

 private:
  void grab(const Accelerator& parsed, const std::string& canonical,
            const std::string& accelerator) override;
  void release(const std::string& canonical) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalia::host
