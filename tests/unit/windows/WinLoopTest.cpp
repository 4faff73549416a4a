#include "host/windows/WinLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvalia::host {
namespace {

using namespace std::chrono_literals;

// Ends a test that would otherwise hang: the loop quits with this status after the time limit.
constexpr int TIMED_OUT = 99;

struct WinLoopTest : ::testing::Test {
  WinLoop loop;
  std::vector<std::string> seen;

  int runFor(std::int64_t limitMs) {
    loop.after(limitMs, [this] { loop.quit(TIMED_OUT); });
    return loop.run();
  }
};

// Order, timers, cancelling and posts from other threads: EventLoopContractTest.cpp.

TEST_F(WinLoopTest, ImmediateTimerRunsWithoutTheWin32TimerDelay) {
  const auto start = std::chrono::steady_clock::now();
  loop.after(0, [&] {
    seen.push_back("zero");
    loop.after(-5, [&] {
      seen.push_back("negative");
      loop.quit(0);
    });
  });
  EXPECT_EQ(runFor(5000), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"zero", "negative"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(WinLoopTest, TimersStillFireWhileCallbacksKeepPosting) {
  std::function<void()> spin = [&] { loop.post(spin); };
  loop.post(spin);
  loop.after(30, [&] { loop.quit(5); });
  EXPECT_EQ(runFor(3000), 5);
}

TEST_F(WinLoopTest, AFailingCallbackDoesNotStopTheLoop) {
  loop.post([] { throw std::runtime_error("boom"); });
  loop.after(1, [] { throw 42; });
  loop.after(20, [&] { loop.quit(4); });
  EXPECT_EQ(runFor(3000), 4);
}

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 7) {
    ++*reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WinLoopTest, RunDispatchesTheMessagesOfOtherWindowsOfTheThread) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &countingProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrvaliaLoopTestWindow";
  RegisterClassExW(&windowClass);
  HWND other = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(other, nullptr);
  int received = 0;
  SetWindowLongPtrW(other, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
  PostMessageW(other, WM_APP + 7, 0, 0);
  PostMessageW(other, WM_APP + 7, 0, 0);
  loop.after(50, [&] { loop.quit(0); });
  EXPECT_EQ(runFor(3000), 0);
  EXPECT_EQ(received, 2);
  DestroyWindow(other);
}

TEST_F(WinLoopTest, NowIsWallClockMillisecondsSinceTheUnixEpoch) {
  const std::int64_t expected = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  EXPECT_NEAR(static_cast<double>(loop.nowMs()), static_cast<double>(expected), 2000.0);
}

TEST(WinLoopBinding, TheLoopIsTheCurrentLoopOfItsThread) {
  WinLoop loop;
  EXPECT_EQ(EventLoop::current(), &loop);
}

}  // namespace
}  // namespace orvalia::host
