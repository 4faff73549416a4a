#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/async/EventLoop.h"

namespace orvalia::host {

// The core's event loop on the Win32 message queue of the thread that creates it. post() may be
// called from any thread; everything else only from the loop thread. run() also dispatches the
// messages of every other window of that thread (main window, tray, shortcuts).
class WinLoop final : public EventLoop {
 public:
  // Throws HostError when the loop's message window cannot be created.
  WinLoop();
  ~WinLoop() override;
  WinLoop(const WinLoop&) = delete;
  WinLoop& operator=(const WinLoop&) = delete;

  void post(std::function<void()> fn) override;
  TimerId after(std::int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  std::int64_t nowMs() const override;

  // Pumps the thread's messages until quit(); answers the status given to quit().
  int run();
  // Loop thread: makes run() return status once the current message has been handled.
  void quit(int status);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point deadline;
    std::function<void()> fn;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void wake();
  void runPosted();
  void runDueTimers();
  // Sets the Win32 timer for the earliest deadline; false when Windows refuses it.
  bool armTimer();
  void rearm();

  HWND window_ = nullptr;
  bool quitRequested_ = false;
  int quitStatus_ = 0;

  std::mutex mutex_;  // guards posted_ and wakePending_
  std::deque<std::function<void()>> posted_;
  bool wakePending_ = false;

  TimerId nextId_ = 1;
  std::map<TimerId, Timer> timers_;
  std::set<std::pair<Clock::time_point, TimerId>> deadlines_;
};

}  // namespace orvalia::host
