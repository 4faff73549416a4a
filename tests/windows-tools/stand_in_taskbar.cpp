// Test tool: a taskbar of our own that appears late, as the shell's does at some log-ons. It owns a
// small visible window of the taskbar's class (Shell_TrayWnd), announces itself with the
// registered TaskbarCreated message and takes the icon messages that Shell_NotifyIconW sends it
// (WM_COPYDATA; under Wine the data begins with the owner, id, flags and callback message). It
// declines NIM_SETVERSION, so a click on its window reaches the icon's owner as the classic
// WM_RBUTTONUP callback. Prints "ready" and then one line per icon message ("NIM_ADD id=1" …).
// Usage: orvalia-stand-in-taskbar [--silent] (--silent: no TaskbarCreated announcement).
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

namespace {

struct IconStart {  // the start of the data Wine's Shell_NotifyIconW sends
  LONG owner;
  UINT id;
  UINT flags;
  UINT callbackMessage;
};

HWND iconOwner = nullptr;
UINT iconId = 0;
UINT iconCallback = 0;

const char* messageName(ULONG_PTR message) {
  switch (message) {
    case NIM_ADD:
      return "NIM_ADD";
    case NIM_MODIFY:
      return "NIM_MODIFY";
    case NIM_DELETE:
      return "NIM_DELETE";
    case NIM_SETVERSION:
      return "NIM_SETVERSION";
    default:
      return "other";
  }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->cbData < sizeof(IconStart)) return FALSE;
    const auto* icon = static_cast<const IconStart*>(data->lpData);
    std::printf("%s id=%u\n", messageName(data->dwData), icon->id);
    std::fflush(stdout);
    if (data->dwData == NIM_SETVERSION) return FALSE;
    if (data->dwData == NIM_ADD) {
      iconOwner = reinterpret_cast<HWND>(wParam);
      iconId = icon->id;
      iconCallback = icon->callbackMessage;
    }
    if (data->dwData == NIM_DELETE) iconOwner = nullptr;
    return TRUE;
  }
  if (message == WM_LBUTTONUP && iconOwner != nullptr) {
    PostMessageW(iconOwner, iconCallback, iconId, WM_RBUTTONUP);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool silent = argc > 1 && std::wcscmp(argv[1], L"--silent") == 0;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"Shell_TrayWnd";
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassW(&windowClass)) return 1;
  // Created hidden and announced at once, shown after: the program's periodic retry finds the
  // taskbar as soon as the window exists, and mapping it under a loaded X server takes long enough
  // for a retry to come first, and the announcement would not be the path tried.
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  HWND window =
      CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"Orvalia stand-in taskbar",
                      WS_POPUP, 0, 0, 120, 32, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  if (!silent) PostMessageW(HWND_BROADCAST, taskbarCreated, 0, 0);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
