#include "host/windows/Win32Tray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/HostEvents.h"
#include "host/common/WindowPrestart.h"
#include "host/windows/WinLoop.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/fakes/windows/LoopPump.h"

namespace orvalia::host {
namespace {

using test::pumpUntil;

// A shell whose taskbar the test makes appear; it takes icon messages only while the taskbar is
// there (or never, when refusing).
class FakeNotificationArea final : public NotificationArea {
 public:
  bool taskbar = false;
  bool refusing = false;
  std::vector<DWORD> messages;  // taken or not
  std::vector<HICON> images;    // the image of each message that sets one, in order
  mutable int looks = 0;

  bool notify(DWORD message, NOTIFYICONDATAW& data) override {
    messages.push_back(message);
    const bool setsImage = message == NIM_ADD || message == NIM_MODIFY;
    if (setsImage && (data.uFlags & NIF_ICON) != 0) images.push_back(data.hIcon);
    return taskbar && !refusing;
  }
  bool taskbarExists() const override {
    ++looks;
    return taskbar;
  }
  int adds() const {
    int count = 0;
    for (DWORD m : messages) count += m == NIM_ADD ? 1 : 0;
    return count;
  }
};

// The tray's window among this thread's windows.
HWND trayWindowOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) != L"RedOrvaliaTray") return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The width of an icon's image; 0 for a handle that is no icon (any more).
int iconWidth(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// The menu's opening is not what these cases look at.
class NoPrestart final : public WindowPrestart {
 public:
  void prepare(std::int64_t) override {}
  void keepPrepared(std::int64_t) override {}
};

class Win32TrayTest : public ::testing::Test {
 protected:
  Win32TrayTest() : menu_(window_, prestart_, events_, [](int) {}) {}

  std::unique_ptr<Win32Tray> make(TaskbarWait wait) {
    return std::make_unique<Win32Tray>(menu_, GetModuleHandleW(nullptr), area_, wait);
  }
  void announceTaskbar() {
    PostMessageW(trayWindowOfThisThread(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  }

  WinLoop loop_;
  FakeWindow window_;
  NoPrestart prestart_;
  HostEvents events_;
  TrayMenu menu_;
  FakeNotificationArea area_;
};

TEST_F(Win32TrayTest, WithoutATaskbarTheTrayStartsAndTheAnnouncedTaskbarGetsTheIcon) {
  auto tray = make({60000, 5});  // no retry within the test
  EXPECT_FALSE(tray->present());
  EXPECT_THROW(tray->showBalloon("Pánico enviado", "texto"), HostError);
  ASSERT_NE(trayWindowOfThisThread(), nullptr);

  area_.taskbar = true;
  const int addsBefore = area_.adds();
  announceTaskbar();
  EXPECT_TRUE(pumpUntil(
      loop_, [&] { return tray->present(); }, 5000));
  EXPECT_EQ(area_.adds(), addsBefore + 1);
  EXPECT_NO_THROW(tray->showBalloon("Pánico enviado", "texto"));
}

TEST_F(Win32TrayTest, ARetryFindsATaskbarThatNeverAnnouncesItself) {
  auto tray = make({50, 40});
  EXPECT_FALSE(tray->present());
  area_.taskbar = true;
  EXPECT_TRUE(pumpUntil(
      loop_, [&] { return tray->present(); }, 5000));
}

TEST_F(Win32TrayTest, RetriesStopAtTheirBoundAndTheAnnouncementStillAddsTheIcon) {
  auto tray = make({20, 3});
  const int looksAtStart = area_.looks;
  pumpUntil(
      loop_, [] { return false; }, 400);
  EXPECT_EQ(area_.looks - looksAtStart, 3) << "one look per retry, none after the bound";
  EXPECT_FALSE(tray->present());

  area_.taskbar = true;
  announceTaskbar();
  EXPECT_TRUE(pumpUntil(
      loop_, [&] { return tray->present(); }, 5000));
}

TEST_F(Win32TrayTest, AnIconRefusedByAnExistingTaskbarEndsStartUp) {
  area_.taskbar = true;
  area_.refusing = true;
  EXPECT_THROW(make({}), HostError);
  EXPECT_EQ(trayWindowOfThisThread(), nullptr) << "the window goes with the failed tray";
}

// Each way Windows or another program asks the tray's window to end reaches the handler with its
// cause; the handler removes the icon, and the window outlives the request (DefWindowProc would
// destroy it on WM_CLOSE and leave a running program without its menu).
TEST_F(Win32TrayTest, EndRequestsReachTheHandlerWithTheirCauseAndKeepTheWindow) {
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const char* cause;  // null: the program goes on
  };
  const Case cases[] = {
      {WM_QUERYENDSESSION, 0, 0, nullptr},
      {WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, nullptr},
      {WM_ENDSESSION, TRUE, 0, "the session ends (shut-down or restart)"},
      {WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF), "the session ends (log-off)"},
      {WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_CLOSEAPP),
       "Windows closes the program (ENDSESSION_CLOSEAPP)"},
      {WM_CLOSE, 0, 0, "a close message (WM_CLOSE)"},
  };
  for (const Case& c : cases) {
    area_.taskbar = true;
    area_.messages.clear();
    auto tray = make({});
    std::vector<std::string> causes;
    tray->setEndRequest([&](const std::string& cause) {
      causes.push_back(cause);
      tray->removeIcon();
    });
    HWND window = trayWindowOfThisThread();
    ASSERT_NE(window, nullptr);
    const LRESULT answer = SendMessageW(window, c.message, c.wParam, c.lParam);
    if (c.message == WM_QUERYENDSESSION) {
      EXPECT_EQ(answer, TRUE) << "the session may end";
    }
    EXPECT_TRUE(IsWindow(window)) << c.message;
    if (c.cause == nullptr) {
      EXPECT_TRUE(causes.empty()) << c.message;
      EXPECT_TRUE(tray->present());
      continue;
    }
    EXPECT_EQ(causes, std::vector<std::string>{c.cause});
    EXPECT_FALSE(tray->present());
    EXPECT_EQ(area_.messages.back(), static_cast<DWORD>(NIM_DELETE));
    // An ending program's icon stays gone: no taskbar announcement or balloon brings it back.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(tray->present());
    EXPECT_THROW(tray->showBalloon("Pánico enviado", "texto"), HostError);
  }
}

TEST_F(Win32TrayTest, TheIconIsLoadedAgainAtTheIconSizeAfterADpiOrATaskbarChange) {
  area_.taskbar = true;
  auto tray = make({});
  ASSERT_TRUE(tray->present());
  ASSERT_EQ(area_.images.size(), 1u);
  const HICON first = area_.images.back();
  ASSERT_NE(first, nullptr) << "the test program carries the program's icon group";
  const int smallIcon = GetSystemMetrics(SM_CXSMICON);
  EXPECT_EQ(iconWidth(first), smallIcon);

  RECT suggested{0, 0, 100, 100};
  SendMessageW(trayWindowOfThisThread(), WM_DPICHANGED, MAKEWPARAM(96, 96),
               reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(area_.images.size(), 2u) << "the shown icon takes the new image at once";
  EXPECT_EQ(area_.messages.back(), static_cast<DWORD>(NIM_MODIFY));
  const HICON second = area_.images.back();
  EXPECT_NE(second, first);
  EXPECT_EQ(iconWidth(second), smallIcon);
  EXPECT_EQ(iconWidth(first), 0) << "the old image is destroyed";

  announceTaskbar();
  EXPECT_TRUE(pumpUntil(
      loop_, [&] { return area_.images.size() == 3; }, 5000));
  EXPECT_NE(area_.images.back(), second) << "the new taskbar gets an image loaded again";
  EXPECT_EQ(iconWidth(area_.images.back()), smallIcon);
  EXPECT_NO_THROW(tray->showBalloon("Pánico enviado", "texto"));
}

}  // namespace
}  // namespace orvalia::host
