#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/location/LocationProbe.h"
#include "tests/fakes/FakeLocationService.h"

namespace orvalia {
namespace {

class ProbeTest : public ::testing::Test {
 protected:
  // Lets the loop run what is due now and gives the result, which must be there.
  ProbeResult settled(Task<ProbeResult>& task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.done() ? task.get() : ProbeResult{};
  }

  VirtualLoop loop;
  FakeLocationService service{loop};
  LocationProbe probe{loop, &service};
};

TEST_F(ProbeTest, WithoutAServiceItIsUnsupportedAtOnce) {
  LocationProbe none(loop, nullptr);
  auto task = none.probe();
  ASSERT_TRUE(task.done());  // no wait at all
  const ProbeResult result = task.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "unsupported");
  EXPECT_EQ(result.elapsedMs, 0);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(ProbeTest, AsksOnceWithLowAccuracyTheBudgetAndMinuteOldPositions) {
  auto first = probe.probe();
  auto second = probe.probe(PROMPT_PROBE_BUDGET_MS);
  ASSERT_EQ(service.requestCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(service.requests()[i].options.enableHighAccuracy);
    EXPECT_EQ(service.requests()[i].options.maximumAgeMs, 60000);
  }
  EXPECT_EQ(service.requests()[0].options.timeoutMs, 3000);
  EXPECT_EQ(service.requests()[1].options.timeoutMs, 15000);
}

TEST_F(ProbeTest, EachAnswerSettlesOnceAndDisarmsTheGuard) {
  struct Case {
    const char* label;
    std::function<void()> answer;
    bool ok;
    std::optional<std::string> reason;
    std::optional<double> accuracyM;
  };
  const std::vector<Case> cases = {
      {"position",
       [&] {
         service.answerPosition({-0.18, -78.46, 35.5});
       },
       true,
       {},
       35.5},
      {"position, no accuracy",
       [&] {
         service.answerPosition({-0.18, -78.46, {}});
       },
       true,
       {},
       {}},
      {"position, NaN accuracy",
       [&] {
         service.answerPosition({-0.18, -78.46, std::nan("")});
       },
       true,
       {},
       {}},
      {"code 1", [&] { service.answerError({1}); }, false, "denied", {}},
      {"code 2", [&] { service.answerError({2}); }, false, "unavailable", {}},
      {"code 3", [&] { service.answerError({3}); }, false, "timeout", {}},
      {"other code", [&] { service.answerError({17}); }, false, "unavailable", {}},
      {"no code", [&] { service.answerError({}); }, false, "unavailable", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto task = probe.probe();
    loop.advance(1200);
    ASSERT_FALSE(task.done());
    c.answer();
    c.answer();  // a second report of the same request changes nothing
    const ProbeResult result = settled(task);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.accuracyM, c.accuracyM);
    EXPECT_EQ(result.coords, c.ok ? std::optional(Coordinates{-0.18, -78.46}) : std::nullopt);
    EXPECT_EQ(result.elapsedMs, 1200);
    EXPECT_EQ(loop.pendingTimers(), 0u);
  }
}

TEST_F(ProbeTest, ARequestThatCannotBeMadeIsUnavailableAtOnce) {
  service.respondByThrowing();
  auto task = probe.probe();
  const ProbeResult result = settled(task);
  EXPECT_EQ(result.reason, "unavailable");
  EXPECT_EQ(result.elapsedMs, 0);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(ProbeTest, ASilentServiceTimesOutWhenTheGuardFires) {
  for (std::int64_t budget : {PANIC_LOCATION_BUDGET_MS, CHECK_PROBE_BUDGET_MS}) {
    auto task = probe.probe(budget);
    loop.advance(budget + 249);
    EXPECT_FALSE(task.done());
    loop.advance(1);
    const ProbeResult result = settled(task);
    EXPECT_EQ(result.reason, "timeout");
    EXPECT_EQ(result.elapsedMs, budget + 250);
  }
}

TEST_F(ProbeTest, TimeoutAtTheBudgetIsTheOnlySettlement) {
  auto task = probe.probe();
  loop.advance(3000);
  service.answerError({3});
  EXPECT_EQ(loop.pendingTimers(), 0u);  // the guard is gone
  const ProbeResult result = settled(task);
  EXPECT_EQ(result.reason, "timeout");
  EXPECT_EQ(result.elapsedMs, 3000);
  loop.advance(1000);
  EXPECT_EQ(task.get().elapsedMs, 3000);
}

TEST_F(ProbeTest, APositionAfterTheGuardIsDropped) {
  auto task = probe.probe();
  loop.advance(3250);
  service.answerPosition({1, 2, 10});
  const ProbeResult result = settled(task);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "timeout");
  EXPECT_FALSE(result.coords);
}

TEST_F(ProbeTest, LateAnswersAfterTheProbeIsGoneAreHarmless) {
  {
    auto owner = std::make_unique<LocationProbe>(loop, &service);
    auto task = owner->probe();
    loop.advance(3250);
    ASSERT_TRUE(task.done());
  }
  service.answerPosition({1, 2, 10});
  service.answerError({1});
  loop.runUntilIdle();
}

TEST_F(ProbeTest, ConcurrentProbesSettleIndependently) {
  auto first = probe.probe();
  auto second = probe.probe(PROMPT_PROBE_BUDGET_MS);
  loop.advance(500);
  service.answerPosition({5, 6, {}}, 1);
  EXPECT_TRUE(settled(second).ok);
  loop.advance(2750);
  EXPECT_EQ(settled(first).reason, "timeout");
}

TEST_F(ProbeTest, LocateKeepsOnlyThePosition) {
  service.respondWithPosition({-2.19, -79.88, 4000}, 100);
  auto found = probe.locate();
  loop.advance(100);
  ASSERT_TRUE(found.done());
  EXPECT_EQ(found.get(), (Coordinates{-2.19, -79.88}));

  service.respondWithError({1}, 100);
  auto refused = probe.locate();
  loop.advance(100);
  ASSERT_TRUE(refused.done());
  EXPECT_EQ(refused.get(), std::nullopt);
}

TEST(AccuracyTest, RoundsHalfUpOnTheDecimalValue) {
  struct Case {
    std::optional<double> accuracyM;
    std::string text;
    bool good;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", true},
      {25.4, ", precisión ±25 m", true},
      {999.4, ", precisión ±999 m", true},
      {999.5, ", precisión ±1000 m", true},
      {999.9999999999999, ", precisión ±1000 m", true},
      {1000, ", precisión ±1.0 km", true},
      {1001, ", precisión ±1.0 km", false},
      {1250, ", precisión ±1.3 km", false},
      {2345, ", precisión ±2.3 km", false},
      {1049.99, ", precisión ±1.0 km", false},
      {1050, ", precisión ±1.1 km", false},
      {1149.5, ", precisión ±1.1 km", false},
      {1150, ", precisión ±1.2 km", false},
      {9949.99, ", precisión ±9.9 km", false},
      {9950, ", precisión ±10.0 km", false},
      {0, ", precisión ±0 m", true},
      {0.49, ", precisión ±0 m", true},
      {0.5, ", precisión ±1 m", true},
      {1e21, ", precisión ±1000000000000000000.0 km", false},
      {1.05e22, ", precisión ±10500000000000000000.0 km", false},  // as written, not as stored
      {1e-300, ", precisión ±0 m", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accuracyM ? std::to_string(*c.accuracyM) : "absent");
    EXPECT_EQ(accuracyText(c.accuracyM), c.text);
    EXPECT_EQ(isGoodAccuracy(c.accuracyM), c.good);
  }
}

TEST(AccuracyTest, ValuesThatAreNoRadiusShowNothing) {
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -5.0}) {
    EXPECT_EQ(accuracyText(odd), "");
  }
  EXPECT_FALSE(isGoodAccuracy(std::nan("")));
  EXPECT_FALSE(isGoodAccuracy(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(accuracyText(std::numeric_limits<double>::max())
                  .starts_with(", precisión ±179769313486231570000000"));
}

TEST(LocationReasonTextTest, DeniedNamesWhereTheSettingsAre) {
  const PlatformLabels labels{"Ctrl, Alt", "Control+Alt+P", "Abre Configuración > Ubicación."};
  EXPECT_EQ(locationReasonText("denied", labels),
            "El sistema o la aplicación niegan el permiso. Abre Configuración > Ubicación. El "
            "pánico se enviará igual, sin ubicación.");
  EXPECT_EQ(
      locationReasonText("timeout", labels),
      "El sistema tardó demasiado en responder. Prueba a verificar de nuevo; si se repite, el "
      "pánico saldrá sin ubicación. El pánico se enviará igual.");
  EXPECT_EQ(locationReasonText("unsupported", labels),
            "Esta aplicación no puede acceder a la ubicación en este equipo. El pánico se enviará "
            "igual, sin ubicación.");
  const std::string unavailable = locationReasonText("unavailable", labels);
  EXPECT_EQ(unavailable,
            "El equipo no pudo calcular su posición (sin GPS ni Wi-Fi que lo permitan, o el "
            "servicio de ubicación no responde). El pánico se enviará igual, sin ubicación.");
  EXPECT_EQ(locationReasonText("something else", labels), unavailable);
}

}  // namespace
}  // namespace orvalia
