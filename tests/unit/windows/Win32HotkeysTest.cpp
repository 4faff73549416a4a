/*
 * Exercises Win32Hotkeys against the real system: it registers real shortcuts, injects keystrokes
 * with SendInput and runs this thread's messages so that handlers get called. A second window
 * plays the competing owner and also serves as a probe, since a combination it can grab is one
 * nobody holds. Windows posts a press to the message queue, so a test has to type first and pump
 * afterwards. The tests therefore need a desktop that accepts injected input and combinations that
 * no running program has taken.
 */
#include "host/windows/Win32Hotkeys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// The first is an upper limit, left as soon as the press arrives. The second is always waited out
// in full, to show that nothing comes.
constexpr DWORD PRESS_WAIT_MS = 2000;
constexpr DWORD QUIET_WAIT_MS = 300;

// A message-only window of the test's own, standing in for another program's shortcut owner
// (hotkeys are held per window, so this is what another process's registration looks like).
class OtherOwner {
 public:
  OtherOwner() {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~OtherOwner() {
    UnregisterHotKey(window_, ID);
    DestroyWindow(window_);
  }
  // Holds one combination at a time, since there is a single ID; release() comes before the next
  // grab. False means the system refused, as it does when the combination is already held.
  bool grab(UINT modifiers, UINT vk) { return RegisterHotKey(window_, ID, modifiers, vk) != 0; }
  void release() { UnregisterHotKey(window_, ID); }

 private:
  static constexpr int ID = 0x1234;
  HWND window_ = nullptr;
};

void sendKey(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(input));
}

// Presses and releases the keys as a user would: modifiers down, key, then all up.
void type(const std::vector<WORD>& keys) {
  for (WORD vk : keys) sendKey(vk, false);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) sendKey(*it, true);
}

// Runs this thread's messages (as the program's loop does) until the condition holds or time
// runs out.
template <class F>
void pumpUntil(F&& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  // The unsigned subtraction stays correct when GetTickCount wraps round to zero.
  while (!done() && GetTickCount() - start < timeoutMs) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

// Returns the text of the refusal, or an empty string on success. After a success the shortcut
// stays held by hotkeys.
std::string failureOf(Win32Hotkeys& hotkeys, const std::string& accelerator) {
  try {
    (void)hotkeys.registerHotkey(accelerator, [](HotkeyState) {});
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

TEST(Win32HotkeysTest, RegistersWithTheSystemAndReleasesOnUnregister) {
  Win32Hotkeys hotkeys;
  OtherOwner other;
  (void)hotkeys.registerHotkey("Alt+Control+P", [](HotkeyState) {});
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));  // same combination, capture order
  EXPECT_TRUE(hotkeys.isRegistered("Alt+Control+P"));
  EXPECT_FALSE(hotkeys.isRegistered("Control+P"));
  EXPECT_FALSE(other.grab(MOD_CONTROL | MOD_ALT, 'P'));  // the system sees it held

  (void)hotkeys.registerHotkey("Control+Alt+P", [](HotkeyState) {});  // ours already: fine

  hotkeys.unregisterHotkey("Control+Alt+P");
  EXPECT_FALSE(hotkeys.isRegistered("Control+Alt+P"));
  EXPECT_TRUE(other.grab(MOD_CONTROL | MOD_ALT, 'P'));  // and released
  // The probe must let go again, or the registration that follows would be refused.
  other.release();

  (void)hotkeys.registerHotkey("Control+Alt+P", [](HotkeyState) {});  // again after release
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));
  hotkeys.unregisterHotkey("Control+Shift+F9");  // never held: nothing happens
  // Enter is not a known key name, yet unregistering it must not throw.
  hotkeys.unregisterHotkey("Control+Enter");
  EXPECT_TRUE(hotkeys.isRegistered("Control+Alt+P"));
}

TEST(Win32HotkeysTest, ACombinationAnotherProgramHoldsFailsWithThatReason) {
  const std::pair<const char*, std::pair<UINT, UINT>> cases[] = {
      {"Control+Alt+P", {MOD_CONTROL | MOD_ALT, 'P'}},
      {"Shift+Super+Numpad7", {MOD_SHIFT | MOD_WIN, VK_NUMPAD7}},
      {"Control+F24", {MOD_CONTROL, VK_F24}},
  };
  for (const auto& [accelerator, combination] : cases) {
    SCOPED_TRACE(accelerator);
    Win32Hotkeys hotkeys;
    OtherOwner other;
    ASSERT_TRUE(other.grab(combination.first, combination.second));
    EXPECT_EQ(failureOf(hotkeys, accelerator),
              std::string("another program already holds the shortcut ") + accelerator);
    EXPECT_FALSE(hotkeys.isRegistered(accelerator));

    other.release();
    EXPECT_EQ(failureOf(hotkeys, accelerator), "");
    EXPECT_TRUE(hotkeys.isRegistered(accelerator));
  }
}

TEST(Win32HotkeysTest, AnUnknownKeyNameIsRefusedAndNothingIsHeld) {
  Win32Hotkeys hotkeys;
  // The first two have an unknown key, P has no modifier, and Ctrl is not the name used for
  // Control. The message must quote the text as it was given.
  for (const char* accelerator : {"Control+Enter", "Control+F25", "P", "Ctrl+P"}) {
    SCOPED_TRACE(accelerator);
    EXPECT_NE(failureOf(hotkeys, accelerator).find(accelerator), std::string::npos);
    // Asking about text that cannot be registered answers false instead of throwing.
    EXPECT_FALSE(hotkeys.isRegistered(accelerator));
  }
}

TEST(Win32HotkeysTest, EachPressOfTheCombinationReachesItsHandlerOnly) {
  Win32Hotkeys hotkeys;
  std::vector<HotkeyState> panic;
  int settings = 0;
  (void)hotkeys.registerHotkey("Control+Alt+P", [&](HotkeyState s) { panic.push_back(s); });
  (void)hotkeys.registerHotkey("Control+Shift+Numpad3", [&](HotkeyState) { ++settings; });

  type({VK_CONTROL, VK_MENU, 'P'});
  pumpUntil([&] { return panic.size() == 1; }, PRESS_WAIT_MS);
  type({VK_CONTROL, VK_MENU, 'P'});
  pumpUntil([&] { return panic.size() == 2; }, PRESS_WAIT_MS);
  EXPECT_EQ(panic, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Pressed}));
  EXPECT_EQ(settings, 0);

  // This comes before the settings shortcut on purpose: a press wrongly taken for the panic
  // shortcut would be queued first and so be counted by the time settings reaches 1.
  type({VK_CONTROL, 'P'});  // not the combination
  type({VK_CONTROL, VK_SHIFT, VK_NUMPAD3});
  pumpUntil([&] { return settings == 1; }, PRESS_WAIT_MS);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(panic.size(), 2u);

  hotkeys.unregisterHotkey("Control+Alt+P");
  type({VK_CONTROL, VK_MENU, 'P'});
  // The condition never holds, so messages are run for the whole quiet time before the count is
  // checked.
  pumpUntil([] { return false; }, QUIET_WAIT_MS);
  EXPECT_EQ(panic.size(), 2u);
}

TEST(Win32HotkeysTest, AHandlerMayUnregisterItsOwnShortcut) {
  Win32Hotkeys hotkeys;
  int presses = 0;
  (void)hotkeys.registerHotkey("Alt+F7", [&](HotkeyState) {
    ++presses;
    // The handler removes its own registration while it is still running, so unregistering must
    // not pull the callable away from under the call in progress.
    hotkeys.unregisterHotkey("Alt+F7");
  });
  type({VK_MENU, VK_F7});
  pumpUntil([&] { return presses == 1; }, PRESS_WAIT_MS);
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(hotkeys.isRegistered("Alt+F7"));
}

}  // namespace
}  // namespace orvalia::host
