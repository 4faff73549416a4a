#include "host/windows/MainWindow.h"

#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowOwner.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

// Fixed size: no sizing border and no maximise box (maximising would resize the page).
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WINDOW_EX_STYLE = 0;
constexpr UINT BASE_DPI = USER_DEFAULT_SCREEN_DPI;

HICON loadIcon(HINSTANCE instance, int width, int height) {
  auto icon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(MainWindow::ICON_RESOURCE_ID),
                                    IMAGE_ICON, width, height, LR_SHARED));
  // Programs without the resource (the test programs) get the system's application icon.
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = loadIcon(instance, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  windowClass.hIconSm =
      loadIcon(instance, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = MainWindow::WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw HostError(windowsError("cannot register the main window's class"));
  }
}

}  // namespace

SIZE MainWindow::outerSizeForDpi(UINT dpi) {
  RECT rect{0, 0, MulDiv(HostConfig::WINDOW_WIDTH_PX, static_cast<int>(dpi), BASE_DPI),
            MulDiv(HostConfig::WINDOW_HEIGHT_PX, static_cast<int>(dpi), BASE_DPI)};
  AdjustWindowRectExForDpi(&rect, WINDOW_STYLE, FALSE, WINDOW_EX_STYLE, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

MainWindow::MainWindow(HINSTANCE instance) {
  registerWindowClass(instance, &MainWindow::windowProc);
  // Created on the primary monitor's work area first, so the window's DPI is that monitor's.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const std::wstring title = widen(HostConfig::WINDOW_TITLE);
  window_ = CreateWindowExW(WINDOW_EX_STYLE, WINDOW_CLASS, title.c_str(), WINDOW_STYLE,
                            monitor.rcWork.left, monitor.rcWork.top, 0, 0, nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr) throw HostError(windowsError("cannot create the main window"));
  placeCentred();
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void MainWindow::placeCentred() {
  const SIZE size = outerSizeForDpi(GetDpiForWindow(window_));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int x = work.left + (work.right - work.left - size.cx) / 2;
  const int y = work.top + (work.bottom - work.top - size.cy) / 2;
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = windowOwner<MainWindow>(window, message, lParam);
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // Known from here on, before CreateWindowExW returns.
  if (message == WM_NCCREATE) self->window_ = window;
  if (message == WM_NCDESTROY) {
    forgetWindowOwner(window);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->onWindowMessage(message, wParam, lParam);
}

LRESULT MainWindow::onWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answered = 0;
  if (endRequest_.answer(message, wParam, lParam, answered)) return answered;
  switch (message) {
    case WM_SYSCOMMAND:
      // Close to tray: the close button, Alt+F4 and the system menu's "Cerrar" come this way; the
      // process stays with its tray icon until "Salir". A bare WM_CLOSE is a request to end.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        ShowWindow(window_, SW_HIDE);
        return 0;
      }
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_GETDPISCALEDSIZE: {
      // Keeps the client area at its logical size when the window moves to another scale.
      *reinterpret_cast<SIZE*>(lParam) = outerSizeForDpi(static_cast<UINT>(wParam));
      return TRUE;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const SIZE size = outerSizeForDpi(HIWORD(wParam));
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
      return 0;
    }
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED && hooks_.resized) {
        RECT client{};
        GetClientRect(window_, &client);
        hooks_.resized(client);
      }
      return 0;
    case WM_SETFOCUS:
      if (hooks_.focused) hooks_.focused();
      return 0;
    case WM_SHOWWINDOW:
      // lParam 0: ShowWindow itself, not a parent or owner being minimised.
      if (wParam == FALSE && lParam == 0 && hooks_.hidden) hooks_.hidden();
      return DefWindowProcW(window_, message, wParam, lParam);
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

void MainWindow::requireWindow(const char* operation) const {
  if (window_ == nullptr || !IsWindow(window_)) {
    throw HostError(std::string("cannot ") + operation + ": the main window is gone");
  }
}

void MainWindow::show() {
  requireWindow("show the window");
  ShowWindow(window_, SW_SHOW);
  if (!IsWindowVisible(window_)) throw HostError("the main window did not become visible");
}

void MainWindow::unminimize() {
  requireWindow("restore the window");
  if (!IsIconic(window_)) return;
  ShowWindow(window_, SW_RESTORE);
  if (IsIconic(window_)) throw HostError("the main window stayed minimised");
}

void MainWindow::setFocus() {
  requireWindow("focus the window");
  // Windows may refuse the foreground to a program the user is not working with; then the
  // taskbar button flashes instead.
  if (!SetForegroundWindow(window_) && GetForegroundWindow() != window_) {
    throw HostError("the main window was not allowed to come to the front");
  }
  SetFocus(window_);
}

void MainWindow::hide() {
  requireWindow("hide the window");
  ShowWindow(window_, SW_HIDE);
}

bool MainWindow::isVisible() const {
  return window_ != nullptr && IsWindowVisible(window_);
}

}  // namespace orvalia::host
