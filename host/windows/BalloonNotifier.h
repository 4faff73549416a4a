#pragma once

#include <string>

#include "host/common/Notifier.h"
#include "host/windows/Win32Tray.h"

namespace orvalia::host {

// Notifications as balloons on the tray icon; Windows 10 and 11 show them as toasts.
//
// Windows asks no permission for balloons, and the per-program notification switch of the
// Settings app cannot be read without an application identity that balloons do not use. So
// notifications count as permitted while the tray icon is present to carry them, and asking for
// the permission gives the same answer.
class BalloonNotifier final : public Notifier {
 public:
  explicit BalloonNotifier(Win32Tray& tray) : tray_(tray) {}

  Task<bool> permitted() override;
  Task<bool> requestPermission() override;
  Task<void> show(std::string title, std::string body) override;

 private:
  Win32Tray& tray_;
};

}  // namespace orvalia::host
