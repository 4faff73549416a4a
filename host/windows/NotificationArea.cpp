#include "host/windows/NotificationArea.h"

namespace orvalia::host {

bool SystemNotificationArea::notify(DWORD message, NOTIFYICONDATAW& data) {
  return Shell_NotifyIconW(message, &data) != FALSE;
}

bool SystemNotificationArea::taskbarExists() const {
  return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

}  // namespace orvalia::host
