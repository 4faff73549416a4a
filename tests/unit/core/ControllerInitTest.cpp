#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/unit/core/ControllerRig.h"

namespace orvalia {
namespace {

TEST(ControllerConstructionTest, StoredRecordIsTakenOnlyWhenUsable) {
  struct Case {
    const char* name;
    const char* stored;  // the record's JSON text
    std::string shortcut;
    std::optional<std::string> nombre;
    std::optional<std::int64_t> lastPanicoId;
  };
  const Case cases[] = {
      {"nothing stored", "{}", "Control+Alt+P", std::nullopt, std::nullopt},
      {"valid record", R"({"shortcut":"Super+Shift+F12","nombre":"Ana","lastPanicoId":42})",
       "Super+Shift+F12", "Ana", 42},
      {"key missing", R"({"shortcut":"Control+"})", "Control+Alt+P", std::nullopt, std::nullopt},
      {"no modifier", R"({"shortcut":"P"})", "Control+Alt+P", std::nullopt, std::nullopt},
      {"id as text", R"({"lastPanicoId":"42","nombre":null})", "Control+Alt+P", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    rig.platform.memorySettings = Settings::fromJsonText(c.stored);
    auto& controller = rig.make();

    EXPECT_EQ(rig.state().shortcut, c.shortcut);
    EXPECT_EQ(rig.state().nombre, c.nombre);
    EXPECT_EQ(controller.lastPanicoId(), c.lastPanicoId);
    EXPECT_EQ(rig.state().registered, std::nullopt);
    EXPECT_EQ(rig.platform.calls, std::vector<std::string>{"loadSettings"});  // nothing else yet
  }
}

TEST(ControllerInitTest, SecondInitDoesNothing) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  auto& controller = rig.started();
  const auto callsAfterFirst = rig.platform.calls;

  rig.finish(controller.init());

  EXPECT_EQ(rig.platform.calls, callsAfterFirst);
  EXPECT_EQ(rig.platform.count("onTrayCancel"), 1u);
  EXPECT_EQ(rig.platform.count("onOpenSettings"), 1u);
  EXPECT_EQ(rig.platform.count("registerShortcut"), 1u);
  EXPECT_EQ(rig.loop.pendingTimers(), 1u);  // the one periodic check
  EXPECT_EQ(rig.http.count(), 1u);
}

TEST(ControllerInitTest, HiddenRegisteredStartStaysInTheTrayAndChecksPeriodically) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.hidden = true;
  rig.platform.permission =
      LocationPermissionState::Prompt;  // would be asked if the window were shown
  rig.http.otherwise(FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.started();

  EXPECT_EQ(rig.platform.calls,
            (std::vector<std::string>{"loadSettings", "onTrayCancel", "onOpenSettings", "tokenGet",
                                      "registerShortcut Control+Alt+P", "enableAutostart",
                                      "launchedHidden", "locationPermission", "tokenGet",
                                      "fetch GET " + ApiClient::defaultBaseUrl() + ESTADO}));
  EXPECT_EQ(rig.location.requestCount(), 0u);
  EXPECT_EQ(rig.state().registered, true);
  EXPECT_EQ(rig.state().locationPermission, LocationPermissionState::Prompt);
  EXPECT_EQ(rig.http.count(), 1u);  // checked at once

  rig.loop.advance(AppController::REGISTRATION_CHECK_INTERVAL_MS - 1);
  EXPECT_EQ(rig.http.count(), 1u);
  rig.loop.advance(1);
  EXPECT_EQ(rig.http.count(), 2u);
  rig.loop.advance(AppController::REGISTRATION_CHECK_INTERVAL_MS);
  EXPECT_EQ(rig.http.count(), 3u);
  EXPECT_FALSE(rig.platform.called("showWindow"));
}

TEST(ControllerInitTest, VisibleRegisteredStartAsksForThePermission) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.permission = LocationPermissionState::Prompt;
  rig.location.respondNever();
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  auto& controller = rig.make();
  auto init = controller.init();

  rig.loop.runUntilIdle();
  EXPECT_TRUE(rig.platform.called("showWindow"));
  ASSERT_EQ(rig.location.requestCount(), 1u);
  EXPECT_EQ(rig.location.requests()[0].options.timeoutMs, PROMPT_PROBE_BUDGET_MS);
  EXPECT_FALSE(init.done());  // init waits for the permission before checking
  EXPECT_EQ(rig.http.count(), 0u);

  rig.platform.permission = LocationPermissionState::Granted;
  rig.location.answerPosition(Position{1, 2, 10});
  rig.loop.runUntilIdle();
  EXPECT_TRUE(init.done());
  EXPECT_EQ(rig.state().locationPermission, LocationPermissionState::Granted);
  EXPECT_EQ(rig.http.count(), 1u);
}

TEST(ControllerInitTest, UnregisteredStartShowsTheWindowWithoutAskingHowItStarted) {
  struct Case {
    const char* name;
    bool tokenReadFails;
  };
  for (const Case c : {Case{"no token", false}, Case{"token read fails", true}}) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    rig.platform.hidden = true;
    rig.platform.permission = LocationPermissionState::Prompt;
    if (c.tokenReadFails) rig.platform.failing = {"tokenGet"};
    rig.started();

    EXPECT_EQ(rig.state().registered, false);
    EXPECT_TRUE(rig.platform.called("showWindow"));
    EXPECT_FALSE(rig.platform.called("launchedHidden"));
    EXPECT_EQ(rig.location.requestCount(), 0u);  // no prompt while unregistered
    EXPECT_EQ(rig.state().locationPermission, LocationPermissionState::Prompt);
    EXPECT_EQ(rig.http.count(), 0u);  // nothing to check
    EXPECT_EQ(rig.loop.pendingTimers(), 1u);
  }
}

TEST(ControllerInitTest, FailingStepEndsInitThere) {
  struct Case {
    const char* failing;
    std::optional<bool> registered;
    const char* lastCall;
  };
  const Case cases[] = {
      {"onTrayCancel", std::nullopt, "onTrayCancel"},
      {"onOpenSettings", std::nullopt, "onOpenSettings"},
      {"launchedHidden", true, "launchedHidden"},
      {"showWindow", true, "showWindow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ControllerRig rig;
    rig.platform.token = "tok";
    rig.platform.failing = {c.failing};
    auto& controller = rig.make();
    auto init = controller.init();
    rig.loop.runUntilIdle();

    EXPECT_TRUE(init.failed());
    EXPECT_EQ(rig.state().registered, c.registered);
    EXPECT_EQ(rig.platform.calls.back(), c.lastCall);
    EXPECT_EQ(rig.http.count(), 0u);
    EXPECT_EQ(rig.loop.pendingTimers(), 0u);
  }
}

TEST(ControllerInitTest, IgnoredFailuresDoNotStopInit) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.failing = {"enableAutostart", "locationPermission"};
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.started();

  EXPECT_EQ(rig.state().locationPermission, LocationPermissionState::Unknown);
  EXPECT_EQ(rig.http.count(), 1u);
  EXPECT_EQ(rig.loop.pendingTimers(), 1u);
}

TEST(ControllerInitTest, ShortcutHeldAtHiddenStartOpensTheSettingsWithTheError) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.hidden = true;
  rig.platform.heldByOthers = {"Control+Alt+P"};
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.started();

  const std::string error =
      "No se pudo registrar el atajo Control+Alt+P: probablemente otra aplicación ya lo usa. "
      "Elige otra combinación.";
  EXPECT_EQ(rig.state().shortcutError, error);
  EXPECT_EQ(rig.state().view, "settings");
  EXPECT_EQ(rig.state().message, std::nullopt);
  EXPECT_EQ(
      rig.platform.notifications,
      (std::vector<std::pair<std::string, std::string>>{{"No se pudo registrar el atajo", error}}));
  EXPECT_EQ(rig.platform.count("showWindow"), 1u);  // the hidden start does not show it again
  const auto warnings = rig.console.linesAt("warn");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "[shortcut] NO se pudo registrar Control+Alt+P:");
  EXPECT_EQ(warnings[0].detail, "shortcut Control+Alt+P is held by another program");
}

TEST(ControllerInitTest, ADesktopWithoutShortcutsGivesItsOwnReasonAtStart) {
  const std::string reason =
      "El escritorio no ofrece atajos globales; el atajo de pánico no está disponible.";
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.hidden = true;
  rig.platform.noShortcuts = reason;
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.started();

  EXPECT_EQ(rig.state().shortcutError, reason);  // not the "another program" advice
  EXPECT_EQ(rig.state().view, "settings");
  EXPECT_EQ(rig.platform.notifications, (std::vector<std::pair<std::string, std::string>>{
                                            {"No se pudo registrar el atajo", reason}}));
  EXPECT_EQ(rig.platform.count("showWindow"), 1u);
}

TEST(ControllerInitTest, TrayRequestsReachTheController) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.started();

  rig.platform.fireOpenSettings();
  EXPECT_EQ(rig.state().view, "settings");

  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  rig.platform.fireTrayCancel();
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.state().message, "No hay ningún pánico activo para cancelar.");
}

TEST(ControllerInitTest, GivenProbeIsUsedForThePermissionRequest) {
  ControllerRig rig;
  rig.platform.token = "tok";
  rig.platform.permission = LocationPermissionState::Prompt;
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
  std::vector<std::int64_t> budgets;
  AppControllerDeps deps(rig.platform);
  deps.probe = [&](std::int64_t budgetMs) {
    budgets.push_back(budgetMs);
    return ready(ProbeResult{false, std::nullopt, std::nullopt, "timeout", budgetMs + 250});
  };
  AppController controller(std::move(deps));

  rig.finish(controller.init());

  EXPECT_EQ(budgets, std::vector<std::int64_t>{PROMPT_PROBE_BUDGET_MS});
  EXPECT_EQ(rig.location.requestCount(), 0u);
}

TEST(ControllerStateTest, ListenersGetEveryNewStateInOrderUntilRemoved) {
  ControllerRig rig;
  auto& controller = rig.make();
  std::vector<std::string> seen;
  auto removeFirst =
      controller.subscribe([&](const AppState& s) { seen.push_back("1 " + s.view); });
  controller.subscribe([&](const AppState& s) { seen.push_back("2 " + s.view); });

  controller.openSettings();
  removeFirst();
  controller.closeSettings();

  EXPECT_EQ(seen, (std::vector<std::string>{"1 settings", "2 settings", "2 main"}));
}

TEST(ControllerStateTest, StateJsonHasTheFieldsInOrder) {
  AppState s;
  s.shortcut = "Control+Alt+P";
  s.registered = false;
  s.registerNotice = "Sin servicio";
  EXPECT_EQ(s.toJson().dump(),
            R"({"registered":false,"nombre":null,"shortcut":"Control+Alt+P","shortcutError":null,)"
            R"("message":null,"view":"main","locationPermission":"unknown",)"
            R"("registerNotice":"Sin servicio"})");
}

}  // namespace
}  // namespace orvalia
