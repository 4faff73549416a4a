#pragma once

#include <windows.h>

#include "host/common/WakeSignals.h"

namespace orvalia::host {

// Resume from sleep (WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC) and network changes (IP Helper's
// interface notifications, on a system thread, brought to the loop thread through the window).
// Power broadcasts reach only top-level windows, so the window is one, never shown. Loop thread.
class Win32WakeSignals final : public WakeSignals {
 public:
  static constexpr const wchar_t* WINDOW_CLASS = L"RedOrvaliaWakeWindow";

  // Without the window or the notification the events simply never come (logged).
  Win32WakeSignals();
  // Waits for a notification callback that is running.
  ~Win32WakeSignals() override;
  Win32WakeSignals(const Win32WakeSignals&) = delete;
  Win32WakeSignals& operator=(const Win32WakeSignals&) = delete;

  void onWake(Handler handler) override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void watchNetwork();

  Handler handler_;
  HWND window_ = nullptr;
  HMODULE ipHelper_ = nullptr;
  HANDLE notification_ = nullptr;
};

}  // namespace orvalia::host
