#include <windows.h>

#include <vector>

#include "host/common/Accelerator.h"
#include "host/windows/VirtualKeys.h"
#include "host/windows/Win32Hotkeys.h"
#include "tests/unit/host/HotkeyRig.h"

namespace orvalia::host {
namespace {

void sendKey(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(input));
}

// The keys a user holds for the combination, modifiers first.
std::vector<WORD> keysOf(const VirtualKey& vk) {
  std::vector<WORD> keys;
  const std::pair<UINT, WORD> modifiers[] = {
      {MOD_CONTROL, VK_CONTROL}, {MOD_ALT, VK_MENU}, {MOD_SHIFT, VK_SHIFT}, {MOD_WIN, VK_LWIN}};
  for (const auto& [flag, key] : modifiers) {
    if ((vk.modifiers & flag) != 0) keys.push_back(key);
  }
  keys.push_back(static_cast<WORD>(vk.code));
  return keys;
}

// The system of the Wine prefix; the service's window is on the test's thread, whose messages
// settle() runs. Another program's registration is one on a window of the rig's own (hotkeys are
// held per window).
class Win32HotkeysRig final : public HotkeyRig {
 public:
  Win32HotkeysRig()
      : other_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr)) {}
  ~Win32HotkeysRig() override {
    releaseElsewhere();
    DestroyWindow(other_);
  }

  HotkeyService& hotkeys() override { return hotkeys_; }
  bool settle(const std::function<bool()>& done, int limitMs) override {
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < static_cast<DWORD>(limitMs)) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
    return done();
  }
  void type(const std::string& accelerator) override {
    const auto keys = keysOf(virtualKeyOf(parseAccelerator(accelerator)));
    for (WORD vk : keys) sendKey(vk, false);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) sendKey(*it, true);
  }
  bool grabElsewhere(const std::string& accelerator) override {
    const VirtualKey vk = virtualKeyOf(parseAccelerator(accelerator));
    return RegisterHotKey(other_, OTHER_ID, vk.modifiers, vk.code) != 0;
  }
  void releaseElsewhere() override { UnregisterHotKey(other_, OTHER_ID); }
  bool reportsReleases() const override { return false; }

 private:
  static constexpr int OTHER_ID = 0x1234;
  Win32Hotkeys hotkeys_;
  HWND other_;
};

INSTANTIATE_TEST_SUITE_P(Win32Hotkeys, HotkeyServiceContract,
                         testing::Values(HotkeyRealisation{
                             "Win32Hotkeys", [] { return std::make_unique<Win32HotkeysRig>(); }}),
                         hotkeysName);

}  // namespace
}  // namespace orvalia::host
