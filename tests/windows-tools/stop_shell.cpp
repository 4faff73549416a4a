// Test tool: takes the session's notification area away, as at a log-on before the taskbar
// exists, by ending the shell's process (the owner of the taskbar window, Shell_TrayWnd). Under
// Wine the desktop lives on while some other program holds a window on it, and no new shell is
// started for it. Prints "stopped" once the taskbar window is gone, "none" when there was none.
// Usage: orvalia-stop-shell.
#include <windows.h>

#include <cstdio>

namespace {

bool taskbarGone() {
  for (int i = 0; i < 100; ++i) {
    if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

int wmain() {
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (taskbar == nullptr) {
    std::printf("none\n");
    return 0;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(taskbar, &pid);
  HANDLE shell = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (shell == nullptr || !TerminateProcess(shell, 1)) {
    std::printf("cannot end process %lu (error %lu)\n", pid, GetLastError());
    return 1;
  }
  WaitForSingleObject(shell, 10000);
  CloseHandle(shell);
  if (!taskbarGone()) {
    std::printf("the taskbar window is still there\n");
    return 1;
  }
  std::printf("stopped\n");
  return 0;
}
