#include "host/common/DesktopPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/async/VirtualLoop.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/host/FakeHostServices.h"

namespace orvalia::host {
namespace {

class DesktopPlatformTest : public ::testing::Test {
 protected:
  DesktopPlatformTest() : store_(folder_.path(), console_) {}

  DesktopPlatform make(LocationAccess* location = nullptr) {
    return DesktopPlatform(DesktopServices{
        loop_, console_, commands_, events_, window_, hotkeys_, notifier_, autostart_, store_,
        [](std::string, HttpRequest) { return failed<HttpResponse>(HostError("no network")); },
        location, "linux"});
  }
  template <class T>
  void settle(Task<T>& task) {
    loop_.runUntilIdle();
    ASSERT_TRUE(task.done());
  }

  VirtualLoop loop_;
  RecordingConsole console_;
  TempFolder folder_;
  SettingsStore store_;
  FakeCommands commands_;
  HostEvents events_;
  FakeWindow window_;
  FakeHotkeys hotkeys_;
  FakeNotifier notifier_;
  FakeAutostart autostart_;
};

TEST_F(DesktopPlatformTest, RegisteringAHeldShortcutAgainReleasesItFirstAndSucceeds) {
  auto platform = make();
  int presses = 0;
  auto first = platform.registerShortcut("Control+Alt+P", [&] { ++presses; });
  settle(first);
  auto second = platform.registerShortcut("Control+Alt+P", [&] { presses += 10; });
  settle(second);
  EXPECT_FALSE(second.failed());
  EXPECT_EQ(hotkeys_.log,
            (std::vector<std::string>{"register Control+Alt+P", "unregister Control+Alt+P",
                                      "register Control+Alt+P"}));
  hotkeys_.fire("Control+Alt+P", HotkeyState::Pressed);
  loop_.runUntilIdle();
  EXPECT_EQ(presses, 10);  // only the new handler
}

TEST_F(DesktopPlatformTest, AShortcutHeldElsewhereFailsTheRegistration) {
  auto platform = make();
  hotkeys_.taken = {"Control+Alt+P"};
  auto task = platform.registerShortcut("Control+Alt+P", [] {});
  settle(task);
  EXPECT_THROW(task.get(), HostError);
  auto held = platform.isShortcutRegistered("Control+Alt+P");
  settle(held);
  EXPECT_FALSE(held.get());
}

TEST_F(DesktopPlatformTest, ARegistrationTheDesktopRefusesLaterFailsWithTheDesktopsReason) {
  auto platform = make();
  hotkeys_.answerLater = true;
  auto task = platform.registerShortcut("Control+Alt+P", [] {});
  loop_.runUntilIdle();
  ASSERT_FALSE(task.done());  // the desktop is asking the user
  ASSERT_EQ(hotkeys_.waiting.size(), 1u);

  hotkeys_.waiting[0].reject(ShortcutUnavailableError("rechazado"));
  hotkeys_.held.clear();  // the service lets go of the handler, as the portal's does
  hotkeys_.waiting.clear();
  settle(task);
  try {
    task.get();
    ADD_FAILURE() << "succeeded";
  } catch (const ShortcutUnavailableError& e) {
    EXPECT_EQ(e.message(), "rechazado");
  }
}

TEST_F(DesktopPlatformTest, OnlyPressedEventsReachTheHandlerAndOnlyFromTheLoop) {
  auto platform = make();
  int presses = 0;
  auto task = platform.registerShortcut("Control+Alt+P", [&] { ++presses; });
  settle(task);
  hotkeys_.fire("Control+Alt+P", HotkeyState::Pressed);
  EXPECT_EQ(presses, 0);  // not inside the OS service's dispatch
  loop_.runUntilIdle();
  EXPECT_EQ(presses, 1);
  hotkeys_.fire("Control+Alt+P", HotkeyState::Released);
  loop_.runUntilIdle();
  EXPECT_EQ(presses, 1);
  hotkeys_.fire("Control+Alt+P", HotkeyState::Pressed);
  loop_.runUntilIdle();
  EXPECT_EQ(presses, 2);
}

TEST_F(DesktopPlatformTest, UnregisteringTouchesOnlyAShortcutThisProgramHolds) {
  auto platform = make();
  auto none = platform.unregisterShortcut("Control+Alt+P");
  settle(none);
  EXPECT_FALSE(none.failed());
  EXPECT_TRUE(hotkeys_.log.empty());
  hotkeys_.held["Control+Alt+P"] = [](HotkeyState) {};
  auto held = platform.unregisterShortcut("Control+Alt+P");
  settle(held);
  EXPECT_EQ(hotkeys_.log, (std::vector<std::string>{"unregister Control+Alt+P"}));
}

TEST_F(DesktopPlatformTest, ShowWindowStopsAtTheFirstFailingStep) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"show", "unminimize", "setFocus"}},
      {"show", {"show"}},
      {"unminimize", {"show", "unminimize"}},
      {"setFocus", {"show", "unminimize", "setFocus"}},
  };
  for (const auto& [failAt, steps] : cases) {
    SCOPED_TRACE(failAt);
    window_.steps.clear();
    window_.failAt = failAt;
    auto platform = make();
    auto task = platform.showWindow();
    settle(task);
    EXPECT_EQ(window_.steps, steps);
    EXPECT_EQ(task.failed(), !failAt.empty());
  }
}

TEST_F(DesktopPlatformTest, NotifyAsksForPermissionEachTimeItIsMissing) {
  struct Case {
    bool serverAnswers, grantOnRequest;
    int requests;
    bool shown;
  };
  const Case cases[] = {
      {true, false, 0, true},
      {false, true, 1, true},
      {false, false, 1, false},
  };
  for (const auto& c : cases) {
    notifier_ = FakeNotifier{};
    notifier_.serverAnswers = c.serverAnswers;
    notifier_.grantOnRequest = c.grantOnRequest;
    auto platform = make();
    auto granted = platform.notificationsGranted();
    settle(granted);
    EXPECT_EQ(granted.get(), c.serverAnswers);
    auto task = platform.notify("Pánico enviado", "Tu aviso fue enviado (sin ubicación).");
    settle(task);
    EXPECT_FALSE(task.failed());
    EXPECT_EQ(notifier_.permissionRequests, c.requests);
    EXPECT_EQ(notifier_.shown.size(), c.shown ? 1u : 0u);
  }
  // Still refused: the next notification asks again and completes without showing.
  auto platform = make();  // outlives the task: notify waits on the notifier
  auto again = platform.notify("a", "b");
  settle(again);
  EXPECT_FALSE(again.failed());
  EXPECT_EQ(notifier_.permissionRequests, 2);
  EXPECT_TRUE(notifier_.shown.empty());

  notifier_ = FakeNotifier{};
  notifier_.showFails = true;
  auto broken = platform.notify("a", "b");
  settle(broken);
  EXPECT_THROW(broken.get(), HostError);
}

TEST_F(DesktopPlatformTest, TokenAndHiddenStartGoThroughTheHostCommands) {
  auto platform = make();
  auto none = platform.tokenGet();
  settle(none);
  EXPECT_EQ(none.get(), std::nullopt);

  commands_.answers["token_get"] = "tok-123";
  commands_.answers["launched_hidden"] = true;
  auto token = platform.tokenGet();
  auto set = platform.tokenSet("nuevo");
  auto clear = platform.tokenClear();
  auto hidden = platform.launchedHidden();
  settle(hidden);
  EXPECT_EQ(token.get(), "tok-123");
  EXPECT_TRUE(hidden.get());
  EXPECT_FALSE(set.failed());
  EXPECT_FALSE(clear.failed());
  const std::vector<std::pair<std::string, nlohmann::json>> expected = {
      {"token_get", nlohmann::json::object()},       {"token_get", nlohmann::json::object()},
      {"token_set", {{"token", "nuevo"}}},           {"token_clear", nlohmann::json::object()},
      {"launched_hidden", nlohmann::json::object()},
  };
  EXPECT_EQ(commands_.calls, expected);

  commands_.answers["token_get"] = 42;
  commands_.answers["launched_hidden"] = "yes";
  commands_.failures["token_clear"] = "store locked";
  auto odd = platform.tokenGet();
  auto oddHidden = platform.launchedHidden();
  auto refused = platform.tokenClear();
  settle(refused);
  EXPECT_THROW(odd.get(), HostError);
  EXPECT_THROW(oddHidden.get(), HostError);
  EXPECT_THROW(refused.get(), HostError);
}

TEST_F(DesktopPlatformTest, LocationPermissionNeverFails) {
  FakeLocationAccess location;
  const std::pair<LocationAccess*, std::string> cases[] = {{nullptr, "unknown"},
                                                           {&location, "denied"}};
  location.state = "denied";
  for (const auto& [service, expected] : cases) {
    auto platform = make(service);
    EXPECT_EQ(platform.locationService(), service);
    auto task = platform.locationPermission();
    settle(task);
    EXPECT_EQ(task.get(), expected);
  }
  location.throws = true;
  auto platform = make(&location);
  auto task = platform.locationPermission();
  settle(task);
  EXPECT_EQ(task.get(), "unknown");
}

TEST_F(DesktopPlatformTest, TrayEventsReachTheSubscribers) {
  auto platform = make();
  std::vector<std::string> seen;
  auto a = platform.onTrayCancel([&] { seen.push_back("cancel"); });
  auto b = platform.onOpenSettings([&] { seen.push_back("settings"); });
  settle(b);
  events_.emit(HostEvents::OPEN_SETTINGS);
  events_.emit(HostEvents::TRAY_CANCEL);
  EXPECT_EQ(seen, (std::vector<std::string>{"settings", "cancel"}));
}

}  // namespace
}  // namespace orvalia::host
