#pragma once

#include <windows.h>

#include <string>

namespace orvalia::host {

// What the window "main" shows in place of the page when no web view can be made: what is
// missing, where to get it, and that the shortcut and the tray keep working. A child window over
// the parent's whole client area, painted with the system's own drawing.
class FallbackNotice {
 public:
  static constexpr const wchar_t* WINDOW_CLASS = L"OrvaliaFallbackNotice";
  static constexpr int MARGIN_PX = 24;     // logical pixels around the text
  static constexpr int FONT_SIZE_PT = 11;  // at the window's scale

  // The notice for the web view's error: a missing runtime, or one that did not start.
  static std::wstring text(HRESULT error);

  // Covers parent's client area with the notice; throws HostError when it cannot.
  FallbackNotice(HWND parent, HRESULT error);
  ~FallbackNotice();
  FallbackNotice(const FallbackNotice&) = delete;
  FallbackNotice& operator=(const FallbackNotice&) = delete;

  // Fits the notice to bounds in the parent's client coordinates (size or scale change).
  void resize(const RECT& bounds);
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void paint();
  void makeFont();

  std::wstring text_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace orvalia::host
