#pragma once

#include <windows.h>

#include <shellapi.h>

namespace orvalia::host {

// The shell's notification area, as the tray icon reaches it.
class NotificationArea {
 public:
  virtual ~NotificationArea() = default;
  // Hands one icon message (NIM_ADD, NIM_MODIFY, …) to the shell; whether it took it.
  virtual bool notify(DWORD message, NOTIFYICONDATAW& data) = 0;
  // Whether the taskbar, which holds the notification area, exists yet.
  virtual bool taskbarExists() const = 0;
};

// The system's: Shell_NotifyIconW and the taskbar window (Shell_TrayWnd).
class SystemNotificationArea final : public NotificationArea {
 public:
  bool notify(DWORD message, NOTIFYICONDATAW& data) override;
  bool taskbarExists() const override;
};

}  // namespace orvalia::host
