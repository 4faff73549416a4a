#pragma once

#include <windows.h>

#include <functional>

#include "host/common/WindowControl.h"
#include "host/common/WindowPlacement.h"
#include "host/windows/EndRequest.h"

namespace orvalia::host {

// The window "main": "RED Orvalia", a client area of 460 × 640 logical pixels at the monitor's
// scale, created hidden, not resizable (minimise and close only), and hidden when the person closes
// it; the end of the session and a WM_CLOSE from another program go to the end-request handler
// instead. It always lies wholly inside a monitor's work area: where 460 × 640 do not fit it is as
// large as fits, and the page scrolls. It first opens centred on the monitor under the mouse
// pointer (where the tray, the Start menu or the program's shortcut was just clicked); later it
// comes back where it was left, moved into the work area if that changed meanwhile. The page inside
// it, with the bridge's channel, is the web view's.
class MainWindow final : public WindowControl {
 public:
  // The icon resource the window and the tray show (the application's icon group).
  static constexpr int ICON_RESOURCE_ID = 32512;
  static constexpr const wchar_t* WINDOW_CLASS = L"OrvaliaMainWindow";

  // Creates the window, hidden, on the calling (loop) thread; throws HostError when it cannot.
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show() override;
  void unminimize() override;
  void setFocus() override;
  void hide() override;
  bool isVisible() const override;

  // What the window tells the page it carries; each may be empty.
  struct PageHooks {
    std::function<void(const RECT&)> resized;  // the client area changed (size or scale)
    std::function<void()> focused;             // the window got the keyboard focus
    std::function<void()> hidden;              // the window became hidden (closed by the user too)
  };
  void setPageHooks(PageHooks hooks) { hooks_ = std::move(hooks); }
  // Who ends the program when Windows or another program asks this window to (EndRequest).
  void setEndRequest(EndRequest::Handler handler) { endRequest_.setHandler(std::move(handler)); }

  HWND handle() const { return window_; }
  // The outer size that gives the fixed client area at dpi.
  static SIZE outerSizeForDpi(UINT dpi);
  // The window's size and place on a monitor at dpi.
  static WindowPlacement placementAt(UINT dpi);

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void openOn(HMONITOR monitor);
  void keepInWorkArea();
  void moveTo(const ScreenRect& rect);
  void requireWindow(const char* operation) const;

  HWND window_ = nullptr;
  PageHooks hooks_;
  bool opened_ = false;   // shown at least once
  bool placing_ = false;  // a move of ours, whose DPI change is ours to handle
  EndRequest endRequest_;
};

}  // namespace orvalia::host
