#include "host/windows/WindowDpi.h"

#include <shellscalingapi.h>

namespace orvalia::host {

namespace {

// The functions newer than Windows 10 1507, each null where the system lacks it.
struct LateUser32 {
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  DPI_AWARENESS_CONTEXT(WINAPI* getThreadDpiAwarenessContext)() = nullptr;
  BOOL(WINAPI* areDpiAwarenessContextsEqual)
  (DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT) = nullptr;
};

template <class Function>
void lookUp(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const LateUser32& lateUser32() {
  static const LateUser32 functions = [] {
    LateUser32 found;
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll"); user32 != nullptr) {
      lookUp(user32, "GetDpiForWindow", found.getDpiForWindow);
      lookUp(user32, "AdjustWindowRectExForDpi", found.adjustWindowRectExForDpi);
      lookUp(user32, "GetThreadDpiAwarenessContext", found.getThreadDpiAwarenessContext);
      lookUp(user32, "AreDpiAwarenessContextsEqual", found.areDpiAwarenessContextsEqual);
    }
    return found;
  }();
  return functions;
}

}  // namespace

UINT WindowDpi::ofWindow(HWND window) {
  if (const auto get = lateUser32().getDpiForWindow; get != nullptr) {
    if (const UINT dpi = get(window); dpi != 0) return dpi;
  }
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (SUCCEEDED(GetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                                 MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) &&
      dpiX != 0) {
    return dpiX;
  }
  return BASE_DPI;
}

SIZE WindowDpi::frameAt(UINT dpi, DWORD style, DWORD exStyle) {
  RECT rect{0, 0, 0, 0};
  // Before 1607 the frame is drawn at the system DPI on every monitor, which is what
  // AdjustWindowRectEx tells.
  const auto adjustForDpi = lateUser32().adjustWindowRectExForDpi;
  if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, FALSE, exStyle, dpi)) {
    rect = RECT{0, 0, 0, 0};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

const char* WindowDpi::processAwareness() {
  const LateUser32& late = lateUser32();
  if (late.getThreadDpiAwarenessContext != nullptr &&
      late.areDpiAwarenessContextsEqual != nullptr) {
    const DPI_AWARENESS_CONTEXT context = late.getThreadDpiAwarenessContext();
    const struct {
      DPI_AWARENESS_CONTEXT context;
      const char* name;
    } known[] = {{DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, "per-monitor v2"},
                 {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, "per-monitor"},
                 {DPI_AWARENESS_CONTEXT_SYSTEM_AWARE, "system"},
                 {DPI_AWARENESS_CONTEXT_UNAWARE, "unaware"}};
    for (const auto& entry : known) {
      if (late.areDpiAwarenessContextsEqual(context, entry.context)) return entry.name;
    }
  }
  PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
  if (FAILED(GetProcessDpiAwareness(nullptr, &awareness))) return "unaware";
  switch (awareness) {
    case PROCESS_PER_MONITOR_DPI_AWARE:
      return "per-monitor";
    case PROCESS_SYSTEM_DPI_AWARE:
      return "system";
    default:
      return "unaware";
  }
}

}  // namespace orvalia::host
