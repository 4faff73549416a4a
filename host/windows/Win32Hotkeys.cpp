#include "host/windows/Win32Hotkeys.h"

#include <windows.h>

#include <spdlog/spdlog.h>

#include <map>

#include "core/errors/Errors.h"
#include "host/common/Accelerator.h"
#include "host/windows/VirtualKeys.h"
#include "host/windows/WindowOwner.h"

namespace orvalia::host {

namespace {

constexpr const wchar_t* HOTKEY_WINDOW_CLASS = L"RedOrvaliaHotkeys";
// Application hotkey ids live in 0x0000–0xBFFF.
constexpr int FIRST_HOTKEY_ID = 1;
constexpr int LAST_HOTKEY_ID = 0xBFFF;

}  // namespace

struct Win32Hotkeys::Impl {
  struct Registration {
    int id = 0;
    std::function<void(HotkeyState)> onEvent;
  };

  HWND window = nullptr;
  std::string unavailable;                    // why there is no window
  std::map<std::string, Registration> byKey;  // by canonical accelerator

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = windowOwner<Impl>(hwnd, message, lParam);
    if (message == WM_HOTKEY) {
      if (self != nullptr) self->pressed(static_cast<int>(wParam));
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  void pressed(int id) {
    for (const auto& [key, registration] : byKey) {
      if (registration.id != id) continue;
      // The handler may unregister, which erases the entry.
      const std::string name = key;
      auto onEvent = registration.onEvent;
      if (!onEvent) return;
      // An exception must not unwind through DispatchMessage.
      try {
        onEvent(HotkeyState::Pressed);
      } catch (const std::exception& e) {
        spdlog::error("shortcut {} handler failed: {}", name, e.what());
      }
      return;
    }
  }

  int freeId() const {
    for (int id = FIRST_HOTKEY_ID; id <= LAST_HOTKEY_ID; ++id) {
      bool used = false;
      for (const auto& entry : byKey) used = used || entry.second.id == id;
      if (!used) return id;
    }
    throw HostError("no hotkey id left");
  }
};

Win32Hotkeys::Win32Hotkeys() : impl_(std::make_unique<Impl>()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Impl::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = HOTKEY_WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    impl_->unavailable = "the shortcut window class cannot be registered (error " +
                         std::to_string(GetLastError()) + ")";
  } else {
    impl_->window = CreateWindowExW(0, HOTKEY_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, instance, impl_.get());
    if (impl_->window == nullptr) {
      impl_->unavailable =
          "the shortcut window cannot be created (error " + std::to_string(GetLastError()) + ")";
    }
  }
  if (!impl_->unavailable.empty()) {
    spdlog::warn("global shortcuts unavailable: {}", impl_->unavailable);
  }
}

Win32Hotkeys::~Win32Hotkeys() {
  if (impl_->window == nullptr) return;
  for (const auto& entry : impl_->byKey) UnregisterHotKey(impl_->window, entry.second.id);
  DestroyWindow(impl_->window);
}

Task<void> Win32Hotkeys::registerHotkey(const std::string& accelerator,
                                        std::function<void(HotkeyState)> onEvent) {
  const Accelerator acc = parseAccelerator(accelerator);
  const VirtualKey vk = virtualKeyOf(acc);
  if (impl_->window == nullptr) throw HostError(impl_->unavailable);

  const std::string key = acc.canonical();
  if (auto it = impl_->byKey.find(key); it != impl_->byKey.end()) {
    it->second.onEvent = std::move(onEvent);  // we hold it already: new handler only
    return ready();
  }
  const int id = impl_->freeId();
  // Without MOD_NOREPEAT a held combination would send a press per auto-repeat.
  if (!RegisterHotKey(impl_->window, id, vk.modifiers | MOD_NOREPEAT, vk.code)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      throw HostError("another program already holds the shortcut " + accelerator);
    }
    throw HostError("Windows refused the shortcut " + accelerator + " (error " +
                    std::to_string(error) + ")");
  }
  impl_->byKey.emplace(key, Impl::Registration{id, std::move(onEvent)});
  return ready();
}

void Win32Hotkeys::unregisterHotkey(const std::string& accelerator) {
  Accelerator acc;
  try {
    acc = parseAccelerator(accelerator);
  } catch (const HostError&) {
    return;  // never registered
  }
  auto it = impl_->byKey.find(acc.canonical());
  if (it == impl_->byKey.end()) return;
  if (!UnregisterHotKey(impl_->window, it->second.id)) {
    spdlog::warn("shortcut {} was not released (error {})", it->first, GetLastError());
  }
  impl_->byKey.erase(it);
}

bool Win32Hotkeys::isRegistered(const std::string& accelerator) const {
  try {
    return impl_->byKey.count(parseAccelerator(accelerator).canonical()) != 0;
  } catch (const HostError&) {
    return false;
  }
}

}  // namespace orvalia::host
