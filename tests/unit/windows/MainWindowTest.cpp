#include "host/windows/MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/ShowMainWindow.h"

namespace orvalia::host {
namespace {

// Lets the window handle what was sent or posted to it.
void pumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Wine makes top-level windows only with a display (Xvfb will do); without one these tests have
// nothing to look at.
struct MainWindowTest : ::testing::Test {
  void SetUp() override {
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
    if (probe == nullptr) GTEST_SKIP() << "no display: Wine makes no top-level window";
    DestroyWindow(probe);
  }
};

SIZE clientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

TEST_F(MainWindowTest, IsCreatedHiddenWithTheFixedClientSizeAtTheMonitorScale) {
  MainWindow window(GetModuleHandleW(nullptr));
  HWND handle = window.handle();
  EXPECT_FALSE(window.isVisible());
  wchar_t title[64] = {};
  GetWindowTextW(handle, title, 64);
  EXPECT_STREQ(title, L"RED Orvalia");

  const UINT dpi = GetDpiForWindow(handle);
  const SIZE client = clientSize(handle);
  EXPECT_EQ(client.cx, MulDiv(460, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.cy, MulDiv(640, static_cast<int>(dpi), 96));

  // Not resizable: no sizing border, no maximise box; minimise and close stay.
  const LONG style = GetWindowLongW(handle, GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
}

TEST(MainWindowSize, TheOuterSizeGrowsWithTheScaleAndKeepsTheLogicalClientArea) {
  const SIZE at96 = MainWindow::outerSizeForDpi(96);
  const SIZE at192 = MainWindow::outerSizeForDpi(192);
  EXPECT_GT(at96.cx, 460);
  EXPECT_GT(at96.cy, 640);  // the frame and the caption come on top
  EXPECT_GE(at192.cx, 920);
  EXPECT_GE(at192.cy, 1280);
}

TEST_F(MainWindowTest, IsCentredOnTheWorkArea) {
  MainWindow window(GetModuleHandleW(nullptr));
  RECT outer{};
  GetWindowRect(window.handle(), &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window.handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
  EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);
}

TEST_F(MainWindowTest, ADpiChangeTakesTheSuggestedPlaceMovedAndCutIntoTheWorkArea) {
  MainWindow window(GetModuleHandleW(nullptr));
  HWND handle = window.handle();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT work = monitor.rcWork;

  // At 200 % the whole window would be 1280 pixels and more high: taller than the screen. The
  // system suggests it near the bottom-right corner, partly off the screen.
  const SIZE wanted = MainWindow::outerSizeForDpi(192);
  RECT suggested{work.right - 100, work.bottom - 100, work.right - 100 + wanted.cx,
                 work.bottom - 100 + wanted.cy};
  SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  RECT outer{};
  GetWindowRect(handle, &outer);
  EXPECT_GE(outer.left, work.left);
  EXPECT_GE(outer.top, work.top);
  EXPECT_LE(outer.right, work.right);
  EXPECT_LE(outer.bottom, work.bottom);
  EXPECT_EQ(outer.right - outer.left, std::min(wanted.cx, work.right - work.left));
  EXPECT_EQ(outer.bottom - outer.top, std::min(wanted.cy, work.bottom - work.top)) << "cut to fit";
  EXPECT_EQ(outer.right, work.right) << "moved no further than needed";
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndShowMainWindowBringsItBackRestored) {
  MainWindow window(GetModuleHandleW(nullptr));
  HWND handle = window.handle();
  window.show();
  pumpMessages();
  EXPECT_TRUE(window.isVisible());

  // The close button's command (Wine turns the window manager's close into it too).
  SendMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  pumpMessages();
  EXPECT_TRUE(IsWindow(handle));  // hidden, not destroyed
  EXPECT_FALSE(window.isVisible());

  show_main_window(window);
  pumpMessages();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(IsIconic(handle));

  ShowWindow(handle, SW_MINIMIZE);
  pumpMessages();
  ASSERT_TRUE(IsIconic(handle));
  show_main_window(window);
  pumpMessages();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(IsIconic(handle));
  const SIZE client = clientSize(handle);
  const UINT dpi = GetDpiForWindow(handle);
  EXPECT_EQ(client.cx, MulDiv(460, static_cast<int>(dpi), 96));  // restored at its size

  window.hide();
  pumpMessages();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, AnotherProgramsCloseAndTheSessionsEndAskToEndAndKeepTheWindow) {
  MainWindow window(GetModuleHandleW(nullptr));
  HWND handle = window.handle();
  std::vector<std::string> causes;
  window.setEndRequest([&](const std::string& cause) { causes.push_back(cause); });
  window.show();
  pumpMessages();

  EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(causes.empty()) << "the query alone ends nothing";
  SendMessageW(handle, WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(causes.empty()) << "an end of session called off ends nothing";
  SendMessageW(handle, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  PostMessageW(handle, WM_CLOSE, 0, 0);  // what taskkill without /F does
  pumpMessages();
  EXPECT_EQ(causes, (std::vector<std::string>{"Windows closes the program (ENDSESSION_CLOSEAPP)",
                                              "a close message (WM_CLOSE)"}));
  EXPECT_TRUE(IsWindow(handle)) << "the program ends it, not DefWindowProc";
}

TEST_F(MainWindowTest, OperationsOnAWindowThatIsGoneFailWithHostError) {
  MainWindow window(GetModuleHandleW(nullptr));
  DestroyWindow(window.handle());
  EXPECT_THROW(window.show(), HostError);
  EXPECT_THROW(window.unminimize(), HostError);
  EXPECT_THROW(window.setFocus(), HostError);
  EXPECT_THROW(window.hide(), HostError);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace orvalia::host
