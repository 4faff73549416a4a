#include "host/windows/Win32Tray.h"

#include <commctrl.h>
#include <spdlog/spdlog.h>
#include <windowsx.h>

#include <algorithm>

#include "core/errors/Errors.h"
#include "host/windows/BalloonText.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowOwner.h"

namespace orvalia::host {

namespace {

constexpr const wchar_t* TRAY_WINDOW_CLASS = L"RedOrvaliaTray";
constexpr UINT ICON_ID = 1;
constexpr UINT ICON_CALLBACK = WM_APP + 1;
constexpr WORD APP_ICON_GROUP = 32512;
constexpr UINT_PTR TASKBAR_RETRY_TIMER = 1;

template <std::size_t N>
void copyInto(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t units = std::min(text.size(), N - 1);
  std::copy_n(text.data(), units, field);
  field[units] = L'\0';
}

// The icon group's image for the current DPI, scaled down from a larger one rather than up from a
// smaller one; null when the program has no icon group.
HICON loadAppIcon(HINSTANCE instance, int size) {
  HICON icon = nullptr;
  if (FAILED(LoadIconMetric(instance, MAKEINTRESOURCEW(APP_ICON_GROUP), size, &icon))) {
    return nullptr;
  }
  return icon;
}

std::string errorCode(DWORD error) {
  return "(error " + std::to_string(error) + ")";
}

}  // namespace

Win32Tray::Win32Tray(TrayMenu& menu, HINSTANCE instance, NotificationArea& area, TaskbarWait wait)
    : menu_(menu), area_(area), wait_(wait), instance_(instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Win32Tray::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = TRAY_WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw HostError("the tray window class cannot be registered " + errorCode(GetLastError()));
  }
  // Never shown; a tool window would stay out of the taskbar even if it were.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, widen(TRAY_TOOLTIP).c_str(),
                            WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (window_ == nullptr) {
    throw HostError("the tray window cannot be created " + errorCode(GetLastError()));
  }
  loadIcons();
  if (smallIcon_ == nullptr) spdlog::info("no application icon: the tray icon has no image");
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  present_ = addIcon();
  if (present_) return;
  const DWORD error = GetLastError();
  if (!area_.taskbarExists()) {
    waitForTaskbar();
    return;
  }
  release();
  throw HostError("the tray icon cannot be added " + errorCode(error));
}

// The taskbar starts after the Run entries at some log-ons; it announces itself when it does.
void Win32Tray::waitForTaskbar() {
  waitStartMs_ = GetTickCount64();
  waitingAnnouncement_ = true;
  waitsLeft_ = wait_.attempts;
  if (waitsLeft_ > 0 && SetTimer(window_, TASKBAR_RETRY_TIMER, wait_.intervalMs, nullptr) == 0) {
    waitsLeft_ = 0;
  }
  spdlog::warn(
      "no notification area yet (no taskbar): starting without the tray icon, added once the "
      "taskbar appears (tried every {} ms, {} times)",
      wait_.intervalMs, waitsLeft_);
}

void Win32Tray::retryForTaskbar() {
  if (present_ || waitsLeft_ <= 0) {
    KillTimer(window_, TASKBAR_RETRY_TIMER);
    return;
  }
  --waitsLeft_;
  if (area_.taskbarExists() && addIcon()) {
    taskbarFound("found by a retry");
    return;
  }
  if (waitsLeft_ == 0) {
    KillTimer(window_, TASKBAR_RETRY_TIMER);
    spdlog::warn("still no tray icon after {} s: it is added when the taskbar announces itself",
                 (GetTickCount64() - waitStartMs_) / 1000);
  }
}

void Win32Tray::taskbarFound(const char* how) {
  present_ = true;
  if (!waitingForTaskbar()) return;
  KillTimer(window_, TASKBAR_RETRY_TIMER);
  waitsLeft_ = 0;
  waitingAnnouncement_ = false;
  spdlog::info("the taskbar appeared ({}): tray icon added {} ms after start-up", how,
               GetTickCount64() - waitStartMs_);
}

Win32Tray::~Win32Tray() {
  release();
}

void Win32Tray::removeIcon() {
  KillTimer(window_, TASKBAR_RETRY_TIMER);
  waitsLeft_ = 0;
  waitingAnnouncement_ = false;
  removed_ = true;
  if (!present_) return;
  NOTIFYICONDATAW data = iconData(0);
  area_.notify(NIM_DELETE, data);
  present_ = false;
}

void Win32Tray::release() {
  removeIcon();
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
  destroyIcons(smallIcon_, largeIcon_);
  smallIcon_ = largeIcon_ = nullptr;
}

void Win32Tray::destroyIcons(HICON smallIcon, HICON largeIcon) {
  if (smallIcon != nullptr) DestroyIcon(smallIcon);
  if (largeIcon != nullptr) DestroyIcon(largeIcon);
}

void Win32Tray::loadIcons() {
  smallIcon_ = loadAppIcon(instance_, LIM_SMALL);
  largeIcon_ = loadAppIcon(instance_, LIM_LARGE);
}

// The DPI or the taskbar changed: icons of the new size, so the shell does not scale a blurred
// one; with showNow, the icon in the notification area takes the new image at once.
void Win32Tray::reloadIcons(const char* why, bool showNow) {
  const HICON oldSmall = smallIcon_;
  const HICON oldLarge = largeIcon_;
  loadIcons();
  if (showNow && present_ && smallIcon_ != nullptr) {
    NOTIFYICONDATAW data = iconData(NIF_ICON);
    data.hIcon = smallIcon_;
    if (!area_.notify(NIM_MODIFY, data)) spdlog::warn("the tray icon kept its old image ({})", why);
  }
  // The shell copies the image it is given: the old ones are no longer shown.
  destroyIcons(oldSmall, oldLarge);
  spdlog::info("tray icons loaded again for the new {}", why);
}

NOTIFYICONDATAW Win32Tray::iconData(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = ICON_ID;
  data.uFlags = flags;
  return data;
}

bool Win32Tray::addIcon() {
  NOTIFYICONDATAW data =
      iconData(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (smallIcon_ != nullptr ? NIF_ICON : 0));
  data.uCallbackMessage = ICON_CALLBACK;
  data.hIcon = smallIcon_;
  copyInto(data.szTip, widen(TRAY_TOOLTIP));
  // A busy shell can time out on the add and still have added the icon; a modify tells.
  if (!area_.notify(NIM_ADD, data) && !area_.notify(NIM_MODIFY, data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  version4_ = area_.notify(NIM_SETVERSION, data);
  if (!version4_) spdlog::info("tray without version 4 callbacks; using the classic mouse events");
  return true;
}

void Win32Tray::showBalloon(const std::string& title, const std::string& body) {
  if (removed_) throw HostError("the program is ending: its tray icon is gone");
  NOTIFYICONDATAW data = iconData(NIF_INFO);
  copyInto(data.szInfoTitle, balloonText(title, BALLOON_TITLE_MAX_UNITS));
  std::wstring text = balloonText(body, BALLOON_BODY_MAX_UNITS);
  copyInto(data.szInfo, text.empty() ? L" " : text);  // an empty text removes the balloon instead
  if (largeIcon_ != nullptr) {
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    data.hBalloonIcon = largeIcon_;
  } else {
    data.dwInfoFlags = NIIF_INFO;
  }
  if (present_ && area_.notify(NIM_MODIFY, data)) return;
  // The shell may have lost the icon without announcing a restart yet: add it again, once.
  present_ = addIcon();
  if (present_) taskbarFound("found by a notification");
  if (!present_ || !area_.notify(NIM_MODIFY, data)) {
    throw HostError("the balloon cannot be shown " + errorCode(GetLastError()));
  }
}

LRESULT CALLBACK Win32Tray::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = windowOwner<Win32Tray>(hwnd, message, lParam);
  if (self == nullptr || self->window_ != hwnd)
    return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->onMessage(message, wParam, lParam);
}

LRESULT Win32Tray::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answered = 0;
  if (endRequest_.answer(message, wParam, lParam, answered)) return answered;
  if (removed_) return DefWindowProcW(window_, message, wParam, lParam);
  if (message == ICON_CALLBACK) {
    // Version 4 packs the event into the low word and gives the anchor point in wParam; the
    // classic callback passes the mouse message itself.
    onIconEvent(LOWORD(lParam), wParam);
    return 0;
  }
  if (taskbarCreated_ != 0 && message == taskbarCreated_) {
    // A new taskbar: the first one of a late log-on, or the shell restarted and forgot the icon;
    // it may come with another DPI.
    reloadIcons("taskbar", false);  // added with the new image right after
    present_ = addIcon();
    if (present_) {
      taskbarFound("announced");
    } else {
      spdlog::error("the tray icon could not be added to the new taskbar");
    }
    return 0;
  }
  if (message == WM_TIMER && wParam == TASKBAR_RETRY_TIMER) {
    retryForTaskbar();
    return 0;
  }
  if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE ||
      (message == WM_SETTINGCHANGE && wParam == SPI_SETICONMETRICS)) {
    reloadIcons("DPI", true);
    return message == WM_DPICHANGED ? 0 : DefWindowProcW(window_, message, wParam, lParam);
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32Tray::onIconEvent(UINT event, WPARAM anchor) {
  POINT at{};
  if (version4_) {
    if (event != WM_CONTEXTMENU && event != NIN_SELECT && event != NIN_KEYSELECT) return;
    at = {GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)};
  } else {
    if (event != WM_RBUTTONUP && event != WM_LBUTTONUP) return;
    GetCursorPos(&at);
  }
  openMenu(at);
}

void Win32Tray::openMenu(POINT at) {
  if (menuOpen_) return;  // a second click while it is open
  menuOpen_ = true;
  // The page is made while the person looks for "Ajustes"; the menu's loop runs its callbacks.
  menu_.opened();
  // Without this the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(window_);
  const UINT alignment =
      TPM_BOTTOMALIGN | (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : 0);
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(popup_.handle(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | alignment,
                     at.x, at.y, 0, window_, nullptr));
  // Lets the shell's menu loop finish so the next click opens the menu again.
  PostMessageW(window_, WM_NULL, 0, 0);
  menuOpen_ = false;
  menu_.closed();
  const char* id = popup_.itemId(command);
  if (id == nullptr) return;
  // An exception must not unwind through the message dispatch; "quit" may end everything here.
  try {
    menu_.handle(id);
  } catch (const std::exception& e) {
    spdlog::error("tray item {} failed: {}", id, e.what());
  }
}

}  // namespace orvalia::host
