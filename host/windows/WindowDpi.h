#pragma once

#include <windows.h>

namespace orvalia::host {

// DPI on every Windows the program supports, Windows 10 version 1507 and later. The per-window
// and per-DPI functions came with version 1607: they are looked up when first used, with the older
// equivalents in their place where they are missing, so that the executable imports nothing newer
// than 1507 and still loads there.
class WindowDpi {
 public:
  static constexpr UINT BASE_DPI = USER_DEFAULT_SCREEN_DPI;  // 100 %

  // The DPI the window is drawn at: its monitor's, for this per-monitor-aware program.
  static UINT ofWindow(HWND window);
  // What borders and caption of a window with these styles (no menu) add to its client area at
  // dpi, in device pixels.
  static SIZE frameAt(UINT dpi, DWORD style, DWORD exStyle);
  // The DPI awareness the process got from its manifest, for the log: "per-monitor v2",
  // "per-monitor", "system" or "unaware".
  static const char* processAwareness();
};

}  // namespace orvalia::host
