#include "host/windows/MainWindow.h"

#include <shellscalingapi.h>
#include <spdlog/spdlog.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowDpi.h"
#include "host/windows/WindowOwner.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

// Fixed size: no sizing border and no maximise box (maximising would resize the page).
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WINDOW_EX_STYLE = 0;
constexpr UINT BASE_DPI = WindowDpi::BASE_DPI;
constexpr UINT MOVE_FLAGS = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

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

ScreenRect workAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) {
    info.rcWork = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const RECT& work = info.rcWork;
  return ScreenRect{work.left, work.top, work.right - work.left, work.bottom - work.top};
}

UINT dpiOfMonitor(HMONITOR monitor, HWND window) {
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) && dpiX != 0) {
    return dpiX;
  }
  return WindowDpi::ofWindow(window);
}

// The monitor under the mouse pointer: where the person who asked for the window is looking.
HMONITOR monitorUnderPointer() {
  POINT pointer{};
  if (!GetCursorPos(&pointer)) return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST);
}

}  // namespace

WindowPlacement MainWindow::placementAt(UINT dpi) {
  const SIZE frame = WindowDpi::frameAt(dpi, WINDOW_STYLE, WINDOW_EX_STYLE);
  return WindowPlacement({HostConfig::WINDOW_WIDTH_PX, HostConfig::WINDOW_HEIGHT_PX},
                         static_cast<double>(dpi) / BASE_DPI, {frame.cx, frame.cy});
}

SIZE MainWindow::outerSizeForDpi(UINT dpi) {
  const PixelSize outer = placementAt(dpi).wantedOuterSize();
  return SIZE{outer.width, outer.height};
}

MainWindow::MainWindow(HINSTANCE instance) {
  registerWindowClass(instance, &MainWindow::windowProc);
  // Created on the work area it opens on, so that its DPI is that monitor's from the start.
  const HMONITOR monitor = monitorUnderPointer();
  const ScreenRect work = workAreaOf(monitor);
  const std::wstring title = widen(HostConfig::WINDOW_TITLE);
  window_ = CreateWindowExW(WINDOW_EX_STYLE, WINDOW_CLASS, title.c_str(), WINDOW_STYLE, work.x,
                            work.y, 0, 0, nullptr, nullptr, instance, this);
  if (window_ == nullptr) throw HostError(windowsError("cannot create the main window"));
  spdlog::info("DPI awareness of the process: {}", WindowDpi::processAwareness());
  openOn(monitor);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void MainWindow::moveTo(const ScreenRect& rect) {
  SetWindowPos(window_, nullptr, rect.x, rect.y, rect.width, rect.height, MOVE_FLAGS);
}

void MainWindow::openOn(HMONITOR monitor) {
  const ScreenRect work = workAreaOf(monitor);
  UINT dpi = dpiOfMonitor(monitor, window_);
  placing_ = true;
  moveTo(placementAt(dpi).centredIn(work));
  // Moved onto a monitor of another scale, the window may have taken a DPI other than the one
  // asked of the monitor (an older system's awareness): placed again at the one it has.
  if (const UINT now = WindowDpi::ofWindow(window_); now != dpi) {
    dpi = now;
    moveTo(placementAt(dpi).centredIn(work));
  }
  placing_ = false;
  const WindowPlacement placement = placementAt(dpi);
  const PixelSize client = placement.clientSizeIn(work);
  RECT outer{};
  GetWindowRect(window_, &outer);
  spdlog::info(
      "window placed at {} dpi: {} x {} at ({}, {}) in the work area {} x {} at ({}, {}), client "
      "area {} x {}{}",
      dpi, outer.right - outer.left, outer.bottom - outer.top, outer.left, outer.top, work.width,
      work.height, work.x, work.y, client.width, client.height,
      placement.fitsIn(work) ? "" : " (cut to fit: the page scrolls)");
}

// Where it was left, moved (and cut) into the work area of the monitor it is on, which may have
// shrunk or gone while the window was hidden.
void MainWindow::keepInWorkArea() {
  if (IsIconic(window_)) return;
  RECT outer{};
  GetWindowRect(window_, &outer);
  const HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
  const ScreenRect kept =
      placementAt(WindowDpi::ofWindow(window_)).keptIn(workAreaOf(monitor), outer.left, outer.top);
  if (kept !=
      ScreenRect{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}) {
    moveTo(kept);
  }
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
      if (placing_) return 0;  // openOn places it for the new DPI itself
      // The suggested rectangle, cut and moved into the work area of the monitor it is on.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const HMONITOR monitor = MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST);
      moveTo(
          placementAt(HIWORD(wParam)).keptIn(workAreaOf(monitor), suggested->left, suggested->top));
      return 0;
    }
    case WM_DISPLAYCHANGE:
      keepInWorkArea();
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_SETTINGCHANGE:
      // The taskbar moved or grew.
      if (wParam == SPI_SETWORKAREA) keepInWorkArea();
      return DefWindowProcW(window_, message, wParam, lParam);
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
  if (!IsWindowVisible(window_)) {
    if (opened_) {
      keepInWorkArea();
    } else {
      openOn(monitorUnderPointer());
    }
    opened_ = true;
  }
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
