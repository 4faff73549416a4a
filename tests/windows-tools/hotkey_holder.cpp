// Test tool: another program that holds a global shortcut (default Control+Alt+P), so the
// program under test finds it taken. Prints "held" once registered, then keeps it until killed.
// Usage: orvalia-hotkey-holder [virtual-key letter]. Exit 1 when the shortcut cannot be held.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  UINT key = argc > 1 ? static_cast<UINT>(argv[1][0]) : 'P';
  if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, key)) {
    std::printf("failed %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_HOTKEY) {
      std::printf("hotkey\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
