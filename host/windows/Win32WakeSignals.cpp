#include "host/windows/Win32WakeSignals.h"

#include <iphlpapi.h>
#include <spdlog/spdlog.h>
#include <winsock2.h>
#include <ws2ipdef.h>

#include <utility>

namespace orvalia::host {

namespace {

constexpr UINT WM_NETWORK_CHANGED = WM_APP + 1;

// The row passed to the callback is not read, so its type is left opaque.
using InterfaceChangeCallback = void(WINAPI*)(PVOID, void*, MIB_NOTIFICATION_TYPE);
using NotifyIpInterfaceChangeFn = DWORD(WINAPI*)(ADDRESS_FAMILY, InterfaceChangeCallback, PVOID,
                                                 BOOLEAN, HANDLE*);
using CancelMibChangeNotify2Fn = DWORD(WINAPI*)(HANDLE);

template <typename Fn>
Fn lookup(HMODULE module, const char* name) {
  return module == nullptr
             ? nullptr
             : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A system thread: only the window's message crosses over.
void WINAPI interfaceChanged(PVOID window, void*, MIB_NOTIFICATION_TYPE) {
  PostMessageW(static_cast<HWND>(window), WM_NETWORK_CHANGED, 0, 0);
}

}  // namespace

Win32WakeSignals::Win32WakeSignals() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32WakeSignals::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    spdlog::warn("no resume or network signals: window class not registered ({})", GetLastError());
    return;
  }
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, instance, this);
  if (window_ == nullptr) {
    spdlog::warn("no resume or network signals: no window ({})", GetLastError());
    return;
  }
  watchNetwork();
}

Win32WakeSignals::~Win32WakeSignals() {
  if (notification_ != nullptr) {
    if (auto cancel = lookup<CancelMibChangeNotify2Fn>(ipHelper_, "CancelMibChangeNotify2")) {
      cancel(notification_);
    }
  }
  if (window_ != nullptr) DestroyWindow(window_);
  if (ipHelper_ != nullptr) FreeLibrary(ipHelper_);
}

void Win32WakeSignals::onWake(Handler handler) {
  handler_ = std::move(handler);
}

// Loaded when needed: the program imports only what every Windows has linked in by default.
void Win32WakeSignals::watchNetwork() {
  ipHelper_ = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto notify = lookup<NotifyIpInterfaceChangeFn>(ipHelper_, "NotifyIpInterfaceChange");
  if (notify == nullptr) {
    spdlog::info("no network-change notification on this system");
    return;
  }
  const DWORD status = notify(AF_UNSPEC, &interfaceChanged, window_, FALSE, &notification_);
  if (status != NO_ERROR) {
    notification_ = nullptr;
    spdlog::info("no network-change notification ({})", status);
  }
}

LRESULT CALLBACK Win32WakeSignals::windowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32WakeSignals*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && self->handler_) {
    if (message == WM_POWERBROADCAST && wParam == PBT_APMRESUMEAUTOMATIC) {
      self->handler_("resumed from sleep");
      return TRUE;
    }
    if (message == WM_NETWORK_CHANGED) {
      self->handler_("network changed");
      return 0;
    }
  }
  // A close message (taskkill without /F) goes to every top-level window of ours: the tray's and
  // the main window end the program; DefWindowProc would leave it running without this one.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace orvalia::host
