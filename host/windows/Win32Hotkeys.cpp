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
  explicit Impl(Win32Hotkeys& owner) : owner(owner) {}

  Win32Hotkeys& owner;
  HWND window = nullptr;
  std::string unavailable;          // why there is no window
  std::map<std::string, int> idOf;  // by canonical name

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = windowOwner<Impl>(hwnd, message, lParam);
    if (message == WM_HOTKEY) {
      if (self != nullptr) self->pressed(static_cast<int>(wParam));
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  void pressed(int id) {
    for (const auto& [key, held] : idOf) {
      if (held != id) continue;
      const std::string name = key;  // the handler may unregister, which erases the entry
      // An exception must not unwind through DispatchMessage.
      try {
        owner.deliver(name, HotkeyState::Pressed);
      } catch (const std::exception& e) {
        spdlog::error("shortcut {} handler failed: {}", name, e.what());
      }
      return;
    }
  }

  int freeId() const {
    for (int id = FIRST_HOTKEY_ID; id <= LAST_HOTKEY_ID; ++id) {
      bool used = false;
      for (const auto& entry : idOf) used = used || entry.second == id;
      if (!used) return id;
    }
    throw HostError("no hotkey id left");
  }
};

Win32Hotkeys::Win32Hotkeys() : impl_(std::make_unique<Impl>(*this)) {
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
  for (const auto& entry : impl_->idOf) UnregisterHotKey(impl_->window, entry.second);
  DestroyWindow(impl_->window);
}

void Win32Hotkeys::grab(const Accelerator& parsed, const std::string& canonical,
                        const std::string& accelerator) {
  const VirtualKey vk = virtualKeyOf(parsed);
  if (impl_->window == nullptr) throw HostError(impl_->unavailable);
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
  impl_->idOf.emplace(canonical, id);
}

void Win32Hotkeys::release(const std::string& canonical) {
  auto it = impl_->idOf.find(canonical);
  if (it == impl_->idOf.end()) return;
  if (!UnregisterHotKey(impl_->window, it->second)) {
    spdlog::warn("shortcut {} was not released (error {})", it->first, GetLastError());
  }
  impl_->idOf.erase(it);
}

}  // namespace orvalia::host
