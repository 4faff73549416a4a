#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "host/common/TrayMenu.h"
#include "host/windows/EndRequest.h"
#include "host/windows/NotificationArea.h"
#include "host/windows/TrayPopupMenu.h"

namespace orvalia::host {

// How often, and how many times, the tray icon is tried again while there is no taskbar; after
// that only the taskbar's announcement adds it.
struct TaskbarWait {
  UINT intervalMs = 2000;
  int attempts = 90;
};

// The notification-area icon with the fixed menu, opened by a left or a right click; every choice
// goes to the TrayMenu handler. Its callbacks arrive at a hidden top-level window of the calling
// thread: the menu needs a window that can be made foreground, which a message-only one cannot.
// At log-on the taskbar may not exist yet: the icon is then added when the taskbar announces
// itself (TaskbarCreated) or a retry finds it, while everything else runs without the icon.
// The end of the session and a WM_CLOSE reaching its window go to the end-request handler: the
// window is never destroyed under a running program.
class Win32Tray {
 public:
  // Adds the icon (the icon group 32512 of instance at the current DPI, loaded again when the DPI
  // or the taskbar changes; none when it has none); throws HostError
  // when the window cannot be made, or the icon cannot be added although the taskbar exists.
  Win32Tray(TrayMenu& menu, HINSTANCE instance, NotificationArea& area, TaskbarWait wait = {});
  ~Win32Tray();
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  // Shows a balloon on the icon (a toast on Windows 10 and 11), the texts cut to the fields;
  // throws HostError when the shell does not take it.
  void showBalloon(const std::string& title, const std::string& body);
  // Whether the icon is in the notification area, so a balloon can be shown.
  bool present() const { return present_; }
  // Takes the icon out of the notification area for good (the program is ending); the window
  // stays until the tray is destroyed.
  void removeIcon();
  // Who ends the program when Windows or another program asks the tray's window to (EndRequest).
  void setEndRequest(EndRequest::Handler handler) { endRequest_.setHandler(std::move(handler)); }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void onIconEvent(UINT event, WPARAM anchor);
  NOTIFYICONDATAW iconData(UINT flags) const;
  bool addIcon();
  void loadIcons();
  void reloadIcons(const char* why, bool showNow);
  static void destroyIcons(HICON smallIcon, HICON largeIcon);
  void waitForTaskbar();
  void retryForTaskbar();
  void taskbarFound(const char* how);
  bool waitingForTaskbar() const { return waitsLeft_ > 0 || waitingAnnouncement_; }
  void openMenu(POINT at);
  void release();

  TrayMenu& menu_;
  NotificationArea& area_;
  TaskbarWait wait_;
  HINSTANCE instance_;
  TrayPopupMenu popup_;
  EndRequest endRequest_;
  HWND window_ = nullptr;
  HICON smallIcon_ = nullptr;
  HICON largeIcon_ = nullptr;
  UINT taskbarCreated_ = 0;
  bool present_ = false;
  bool removed_ = false;  // removeIcon(): no taskbar brings it back
  bool version4_ = false;
  bool menuOpen_ = false;
  int waitsLeft_ = 0;
  bool waitingAnnouncement_ = false;
  ULONGLONG waitStartMs_ = 0;
};

}  // namespace orvalia::host
