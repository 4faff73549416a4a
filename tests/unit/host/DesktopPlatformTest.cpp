#include "host/common/DesktopPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/controller/AppController.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/unit/host/FakeSecretStore.h"

namespace orvalia::host {
namespace {

class DesktopPlatformTest : public ::testing::Test {
 protected:
  DesktopPlatformTest() : store_(folder_.path(), console_) {}

  DesktopPlatform make(LocationAccess* location = nullptr, HttpFunction http = {}) {
    if (!http) {
      http = [](std::string, HttpRequest) { return failed<HttpResponse>(HostError("no network")); };
    }
    return DesktopPlatform(DesktopServices{loop_, console_, vault_, [this] { return arguments_; },
                                           events_, window_, hotkeys_, notifier_, autostart_,
                                           store_, std::move(http), location, "linux"});
  }
  std::string& storedToken() {
    return secrets_.items[std::string(TokenVault::SERVICE_NAME) + "/" + TokenVault::USER_NAME];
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
  FakeSecretStore secrets_;
  TokenVault vault_{secrets_};
  std::vector<std::string> arguments_{"red-orvalia"};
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

TEST_F(DesktopPlatformTest, EachTokenOperationIsOneVaultOperation) {
  auto platform = make();
  auto none = platform.tokenGet();
  settle(none);
  EXPECT_EQ(none.get(), std::nullopt);
  EXPECT_EQ(secrets_.reads, 1);

  auto set = platform.tokenSet("nuevo");
  settle(set);
  EXPECT_FALSE(set.failed());
  EXPECT_EQ(secrets_.writes, 1);
  auto token = platform.tokenGet();
  settle(token);
  EXPECT_EQ(token.get(), "nuevo");
  EXPECT_EQ(secrets_.reads, 2);

  // The vault's own limits still apply: an over-long token is refused, the stored one kept.
  auto tooLong = platform.tokenSet(std::string(1281, 'x'));
  settle(tooLong);
  EXPECT_THROW(tooLong.get(), HostError);
  EXPECT_EQ(storedToken(), "nuevo");

  auto clear = platform.tokenClear();
  settle(clear);
  EXPECT_FALSE(clear.failed());
  EXPECT_TRUE(secrets_.items.empty());

  secrets_.failure = "store locked";
  auto unreadable = platform.tokenGet();
  auto refused = platform.tokenClear();
  settle(refused);
  EXPECT_THROW(unreadable.get(), HostError);
  EXPECT_THROW(refused.get(), HostError);
}

TEST_F(DesktopPlatformTest, TheHiddenStartIsReadFromTheArgumentsAtCallTime) {
  auto platform = make();
  auto plain = platform.launchedHidden();
  settle(plain);
  EXPECT_FALSE(plain.get());
  arguments_.push_back("--hidden");
  auto hidden = platform.launchedHidden();
  settle(hidden);
  EXPECT_TRUE(hidden.get());
}

// One press asks the vault whether the device is registered, then once for every request it sends
// (the token is never kept between uses), each ask a single store read.
TEST_F(DesktopPlatformTest, APressReadsTheVaultOnceForTheQuestionAndOncePerRequest) {
  struct Case {
    std::vector<int> panicStatuses;
    int reads;
  };
  const Case cases[] = {{{200}, 2}, {{503, 200}, 3}, {{503, 503, 503, 503}, 5}, {{401}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    secrets_ = FakeSecretStore{};
    storedToken() = "header.payload.signature";
    arguments_ = {"red-orvalia", "--hidden"};
    hotkeys_ = FakeHotkeys{};
    std::size_t sent = 0;
    auto platform = make(nullptr, [&](std::string url, HttpRequest) {
      HttpResponse response;
      response.status = 200;
      response.headers.emplace_back("Content-Type", "application/json");
      response.body = R"({"panicoActivo":null})";
      if (url.find("/desktop/panico") != std::string::npos) {
        response.status = c.panicStatuses.at(sent++);
        response.body = response.status == 200 ? R"({"panicoId":7})" : "{}";
      }
      return ready(std::move(response));
    });
    AppController controller{AppControllerDeps(platform)};
    auto start = controller.init();
    loop_.runUntilIdle();
    ASSERT_TRUE(start.done());

    const int before = secrets_.reads;
    hotkeys_.fire(controller.state().shortcut, HotkeyState::Pressed);
    for (int i = 0; i < 5; ++i) loop_.advance(PanicService::DEFAULT_RETRY_DELAY_MS);
    EXPECT_EQ(sent, c.panicStatuses.size());
    EXPECT_EQ(secrets_.reads - before, c.reads);
  }
}

TEST_F(DesktopPlatformTest, LocationPermissionNeverFails) {
  FakeLocationAccess location;
  const std::pair<LocationAccess*, LocationPermissionState> cases[] = {
      {nullptr, LocationPermissionState::Unknown}, {&location, LocationPermissionState::Denied}};
  location.state = LocationPermissionState::Denied;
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
  EXPECT_EQ(task.get(), LocationPermissionState::Unknown);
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
