#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/ApiClient.h"
#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "core/panic/PanicService.h"
#include "tests/fakes/FakeHttp.h"
#include "tests/fakes/RecordingConsole.h"

namespace orvalia {

std::ostream& operator<<(std::ostream& out, const PanicOutcome& o) {
  return out << o.toJson().dump();
}
std::ostream& operator<<(std::ostream& out, const CancelOutcome& o) {
  return out << o.toJson().dump();
}

namespace {

constexpr const char* NO_CONNECTION = "No hay conexión con el servidor.";
constexpr const char* INACTIVE_BODY = R"({"code":"RED_INACTIVA","message":"Red suspendida."})";
const Coordinates HERE{-0.1807, -78.46783};
constexpr const char* HERE_BODY = R"({"lat":-0.1807,"lng":-78.46783})";

PanicOutcome panic(PanicKind kind, std::optional<std::string> message = std::nullopt) {
  PanicOutcome o;
  o.kind = kind;
  o.message = std::move(message);
  return o;
}

PanicOutcome sent(std::optional<std::int64_t> id, bool withLocation) {
  PanicOutcome o = panic(PanicKind::Sent);
  o.panicoId = id;
  o.withLocation = withLocation;
  return o;
}

CancelOutcome cancelOutcome(CancelKind kind, std::optional<std::string> message = std::nullopt,
                            std::optional<bool> cancelled = std::nullopt) {
  return CancelOutcome{kind, std::move(message), cancelled};
}

class PanicServiceTest : public ::testing::Test {
 protected:
  PanicServiceTest() {
    api = std::make_shared<ApiClient>(
        [this]() -> Task<std::optional<std::string>> { return ready(token); },
        [this](std::string url, HttpRequest request) {
          requestTimes.push_back(loop.nowMs() - startMs);
          return fake(std::move(url), std::move(request));
        },
        console, "https://svc.test/api");
  }

  // Dependencies as the controller gives them; tests adjust them before makeService().
  PanicDeps deps() {
    PanicDeps d;
    d.api = api;
    d.isRegistered = [this]() -> Task<bool> {
      ++registeredAsks;
      if (registeredFailure) return failed<bool>(HostError("vault locked"));
      return ready(registered);
    };
    d.getLocation = [this]() -> Task<std::optional<Coordinates>> {
      ++locationAsks;
      if (locationFails) return failed<std::optional<Coordinates>>(HostError("no location"));
      return ready(position);
    };
    d.lastPanicoId = [this] { return lastId; };
    d.onProgress = [this](std::string text) { progress.push_back(std::move(text)); };
    return d;
  }

  PanicService& makeService(PanicDeps d) {
    service = std::make_unique<PanicService>(loop, std::move(d));
    return *service;
  }
  PanicService& makeService() { return makeService(deps()); }

  template <class T>
  T finish(Task<T>& task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.get();
  }

  std::vector<std::string> bodies() const {
    std::vector<std::string> result;
    for (const auto& r : http.requests()) result.push_back(r.body.value_or("(none)"));
    return result;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    for (const auto& r : http.requests())
      result.push_back(r.url.substr(std::string("https://svc.test/api").size()));
    return result;
  }

  VirtualLoop loop;
  const std::int64_t startMs = loop.nowMs();
  FakeHttp http{loop};
  HttpFunction fake = http.function();
  RecordingConsole console;
  std::shared_ptr<ApiClient> api;
  std::unique_ptr<PanicService> service;

  std::optional<std::string> token = "tok";
  bool registered = true;
  bool registeredFailure = false;
  std::optional<Coordinates> position = HERE;
  bool locationFails = false;
  std::optional<std::int64_t> lastId;
  int registeredAsks = 0;
  int locationAsks = 0;
  std::vector<std::string> progress;
  std::vector<std::int64_t> requestTimes;
};

TEST_F(PanicServiceTest, KeepsFailingNetworkRetriesThreeTimesFiveSecondsApart) {
  http.otherwise(FakeReply::failure());
  auto& panicService = makeService();
  auto task = panicService.trigger();
  loop.advance(14999);
  EXPECT_FALSE(task.done());
  loop.advance(1);
  EXPECT_EQ(finish(task),
            panic(PanicKind::Failed, std::string(NO_CONNECTION) + " No se pudo enviar el pánico."));
  EXPECT_EQ(requestTimes, (std::vector<std::int64_t>{0, 5000, 10000, 15000}));
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "No hay conexión con el servidor. Reintentando (1/3)…",
                          "No hay conexión con el servidor. Reintentando (2/3)…",
                          "No hay conexión con el servidor. Reintentando (3/3)…",
                      }));
  EXPECT_EQ(bodies(), std::vector<std::string>(4, HERE_BODY));
  EXPECT_EQ(locationAsks, 1);
}

TEST_F(PanicServiceTest, FirstAnswerDecidesWhenItIsNotWorthRetrying) {
  struct Case {
    const char* label;
    FakeReply reply;
    PanicOutcome expected;
  };
  const std::vector<Case> cases = {
      {"sent", FakeReply::json(200, R"({"panicoId":99})"), sent(99, true)},
      {"sent, large id", FakeReply::json(201, R"({"panicoId":9007199254740993})"),
       sent(9007199254740993, true)},
      {"sent, id written as 42.0", FakeReply::json(200, R"({"panicoId":42.0})"), sent(42, true)},
      {"sent, fractional id", FakeReply::json(200, R"({"panicoId":1.5})"), sent({}, true)},
      {"sent, id as text", FakeReply::json(200, R"({"panicoId":"99"})"), sent({}, true)},
      {"sent, id beyond 64 bits", FakeReply::json(200, R"({"panicoId":18446744073709551615})"),
       sent({}, true)},
      {"sent, huge id", FakeReply::json(200, R"({"panicoId":1e300})"), sent({}, true)},
      {"sent, no id", FakeReply::json(200, R"({})"), sent({}, true)},
      {"409", FakeReply::json(409, R"({"message":"Ya hay un pánico activo."})"),
       panic(PanicKind::AlreadyActive, "Ya hay un pánico activo.")},
      {"400 with message", FakeReply::json(400, R"({"message":"Datos inválidos."})"),
       panic(PanicKind::Failed, "Datos inválidos.")},
      {"400 without message", FakeReply::status(400, "bad", "text/plain"),
       panic(PanicKind::Failed, "El servidor respondió 400.")},
      {"403 other code", FakeReply::json(403, R"({"code":"OTRO"})"),
       panic(PanicKind::Failed, "El servidor respondió 403.")},
      {"404", FakeReply::status(404, "", ""),
       panic(PanicKind::Failed,
             "El servidor no tiene esta función todavía (¿backend sin actualizar?).")},
      {"401", FakeReply::json(401, "{}"), panic(PanicKind::AuthExpired)},
      {"403 inactive", FakeReply::json(403, INACTIVE_BODY),
       panic(PanicKind::RedInactive, "Red suspendida.")},
      {"204", FakeReply::noContent(), panic(PanicKind::Failed, "Error desconocido.")},
      {"malformed JSON", FakeReply::json(200, R"({"panicoId":)"),
       panic(PanicKind::Failed, "Error desconocido.")},
      {"bare number", FakeReply::json(200, "7"), panic(PanicKind::Failed, "Error desconocido.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& panicService = makeService();  // a fresh service: no debounce between cases
    const std::size_t before = http.count();
    http.reply(c.reply);
    auto task = panicService.trigger();
    EXPECT_EQ(finish(task), c.expected);
    EXPECT_EQ(http.count(), before + 1);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(loop.pendingTimers(), 0u);
  }
}

TEST_F(PanicServiceTest, ServerFailuresAreRetriedWithTheSamePosition) {
  struct Case {
    const char* label;
    FakeReply firstReply;
    std::string progressText;
  };
  const std::vector<Case> cases = {
      {"500", FakeReply::status(500, "<html></html>", "text/html"),
       "El servidor respondió 500. Reintentando (1/3)…"},
      {"503 with message", FakeReply::json(503, R"({"message":"Mantenimiento."})"),
       "Mantenimiento. Reintentando (1/3)…"},
      {"success that is not JSON", FakeReply::status(200, "<html></html>", "text/html"),
       "El servidor no reconoce esta operación (¿backend sin actualizar?). Reintentando (1/3)…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& panicService = makeService();
    http.reply(c.firstReply).reply(FakeReply::json(200, R"({"panicoId":5})"));
    progress.clear();
    const std::size_t before = http.count();
    auto task = panicService.trigger();
    loop.advance(5000);
    EXPECT_EQ(finish(task), sent(5, true));
    EXPECT_EQ(progress, std::vector<std::string>{c.progressText});
    ASSERT_EQ(http.count(), before + 2);
    EXPECT_EQ(http.requests()[before].body, HERE_BODY);
    EXPECT_EQ(http.requests()[before + 1].body, HERE_BODY);
  }
}

TEST_F(PanicServiceTest, DebounceCountsFromTheStartOfTheLastAcceptedPress) {
  http.otherwise(FakeReply::json(200, R"({"panicoId":1})"));
  auto& panicService = makeService();
  auto first = panicService.trigger();
  auto together = panicService.trigger();  // same instant: the first is in flight
  EXPECT_EQ(finish(together), panic(PanicKind::Ignored));
  EXPECT_EQ(finish(first), sent(1, true));

  loop.advance(1999);
  auto early = panicService.trigger();
  EXPECT_EQ(finish(early), panic(PanicKind::Ignored));
  loop.advance(1);  // 2000 ms after the first; the ignored press did not move the window
  auto onTime = panicService.trigger();
  EXPECT_EQ(finish(onTime), sent(1, true));
  EXPECT_EQ(http.count(), 2u);
  EXPECT_EQ(locationAsks, 2);
}

TEST_F(PanicServiceTest, APressDuringARetryPauseIsIgnoredAndMovesNothing) {
  http.reply(FakeReply::failure()).reply(FakeReply::json(200, R"({"panicoId":3})"));
  http.otherwise(FakeReply::json(200, R"({"panicoId":4})"));
  auto& panicService = makeService();
  auto first = panicService.trigger();
  loop.advance(4000);
  auto during = panicService.trigger();  // long after the debounce, but still in flight
  EXPECT_EQ(finish(during), panic(PanicKind::Ignored));
  loop.advance(1000);
  EXPECT_EQ(finish(first), sent(3, true));
  loop.advance(500);  // 5500 ms after the first press, 1500 ms after the ignored one
  auto next = panicService.trigger();
  EXPECT_EQ(finish(next), sent(4, true));
  EXPECT_EQ(registeredAsks, 2);
}

TEST_F(PanicServiceTest, ExplicitZeroSettingsAreValues) {
  http.otherwise(FakeReply::failure());
  PanicDeps noRetries = deps();
  noRetries.retries = 0;
  auto task = makeService(noRetries).trigger();
  EXPECT_EQ(finish(task),
            panic(PanicKind::Failed, std::string(NO_CONNECTION) + " No se pudo enviar el pánico."));
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(http.count(), 1u);
  EXPECT_EQ(loop.pendingTimers(), 0u);

  PanicDeps noPause = deps();
  noPause.retries = 2;
  noPause.retryDelayMs = 0;
  noPause.debounceMs = 0;
  auto& quick = makeService(noPause);
  requestTimes.clear();
  auto again = quick.trigger();
  EXPECT_EQ(finish(again).kind, PanicKind::Failed);
  EXPECT_EQ(requestTimes, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(progress.back(), "No hay conexión con el servidor. Reintentando (2/2)…");
  auto immediately = quick.trigger();  // no debounce at all
  EXPECT_EQ(finish(immediately).kind, PanicKind::Failed);
}

TEST_F(PanicServiceTest, UnregisteredDeviceSendsNothing) {
  registered = false;
  auto& panicService = makeService();
  auto first = panicService.trigger();
  EXPECT_EQ(finish(first), panic(PanicKind::NotRegistered));
  loop.advance(1999);
  auto second = panicService.trigger();
  EXPECT_EQ(finish(second), panic(PanicKind::Ignored));
  EXPECT_EQ(locationAsks, 0);
  EXPECT_EQ(http.count(), 0u);
}

TEST_F(PanicServiceTest, WithoutAPositionThePanicGoesAllTheSame) {
  http.otherwise(FakeReply::json(200, R"({"panicoId":8})"));
  for (bool fails : {false, true}) {
    position.reset();
    locationFails = fails;
    auto task = makeService().trigger();
    EXPECT_EQ(finish(task), sent(8, false));
    EXPECT_EQ(http.last().body, "{}");
  }
}

TEST_F(PanicServiceTest, FailuresOfItsCollaboratorsEndTheTriggerAndClearInFlight) {
  http.otherwise(FakeReply::failure());
  struct Case {
    const char* label;
    std::function<void(PanicDeps&)> adjust;
  };
  const std::vector<Case> cases = {
      {"isRegistered", [&](PanicDeps&) { registeredFailure = true; }},
      {"onProgress",
       [](PanicDeps& d) { d.onProgress = [](std::string) { throw HostError("x"); }; }},
      {"sleep",
       [](PanicDeps& d) {
         d.sleep = [](std::int64_t) { return failed<void>(std::runtime_error("no timer")); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    registeredFailure = false;
    PanicDeps d = deps();
    c.adjust(d);
    auto& panicService = makeService(d);
    auto task = panicService.trigger();
    loop.runUntilIdle();
    ASSERT_TRUE(task.failed());
    registeredFailure = false;
    loop.advance(2000);
    const std::size_t before = http.count();
    auto next = panicService.trigger();  // in flight was cleared: this one gets as far as sending
    loop.advance(20000);
    EXPECT_GT(http.count(), before);
  }
}

TEST_F(PanicServiceTest, ServiceGoneWhileATriggerWaitsIsSafeWhenTheLoopEnds) {
  http.otherwise(FakeReply::failure());
  auto task = makeService().trigger();
  loop.advance(100);  // now in the retry pause
  service.reset();
  // The suspended trigger is freed with the loop at the end of the test (checked by the
  // sanitizers).
  EXPECT_FALSE(task.done());
}

struct CancelCase {
  const char* label;
  std::vector<FakeReply> replies;
  std::optional<std::int64_t> lastId;
  CancelOutcome expected;
  std::vector<std::string> paths;
};

TEST_F(PanicServiceTest, CancelFindsTheActivePanicAndFallsBackWhenTheServiceIsInactive) {
  const std::string estado = "/mobile/estado";
  const std::vector<CancelCase> cases = {
      {"active panic",
       {FakeReply::json(200, R"({"panicoActivo":{"id":7}})"), FakeReply::noContent()},
       {},
       cancelOutcome(CancelKind::Cancelled),
       {estado, "/mobile/panico/7/cancelar"}},
      {"no active panic",
       {FakeReply::json(200, R"({"panicoActivo":null})")},
       12,
       cancelOutcome(CancelKind::None),
       {estado}},
      {"member absent",
       {FakeReply::json(200, "{}")},
       {},
       cancelOutcome(CancelKind::None),
       {estado}},
      {"estado refused",
       {FakeReply::json(401, "{}")},
       12,
       cancelOutcome(CancelKind::AuthExpired),
       {estado}},
      {"estado fails",
       {FakeReply::json(500, "{}")},
       12,
       cancelOutcome(CancelKind::Failed, "El servidor respondió 500."),
       {estado}},
      {"no connection",
       {FakeReply::failure()},
       12,
       cancelOutcome(CancelKind::Failed, NO_CONNECTION),
       {estado}},
      {"id not a number",
       {FakeReply::json(200, R"({"panicoActivo":{"id":"7"}})")},
       {},
       cancelOutcome(CancelKind::Failed, "Error desconocido."),
       {estado}},
      {"estado not an object",
       {FakeReply::noContent()},
       {},
       cancelOutcome(CancelKind::Failed, "Error desconocido."),
       {estado}},
      {"inactive, remembered panic",
       {FakeReply::json(403, INACTIVE_BODY), FakeReply::noContent()},
       12,
       cancelOutcome(CancelKind::RedInactive, "Red suspendida.", true),
       {estado, "/mobile/panico/12/cancelar"}},
      {"inactive, nothing remembered",
       {FakeReply::json(403, INACTIVE_BODY)},
       {},
       cancelOutcome(CancelKind::RedInactive, "Red suspendida.", false),
       {estado}},
      {"inactive, remembered cancel fails",
       {FakeReply::json(403, INACTIVE_BODY), FakeReply::json(500, R"({"message":"x"})")},
       12,
       cancelOutcome(CancelKind::RedInactive, "Red suspendida.", false),
       {estado, "/mobile/panico/12/cancelar"}},
      {"cancel refused as inactive",
       {FakeReply::json(200, R"({"panicoActivo":{"id":7}})"), FakeReply::json(403, INACTIVE_BODY),
        FakeReply::noContent()},
       12,
       cancelOutcome(CancelKind::RedInactive, "Red suspendida.", true),
       {estado, "/mobile/panico/7/cancelar", "/mobile/panico/12/cancelar"}},
  };
  auto& panicService = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttp script(loop);
    fake = script.function();
    for (const auto& r : c.replies) script.reply(r);
    lastId = c.lastId;
    auto task = panicService.cancel();
    EXPECT_EQ(finish(task), c.expected);
    std::vector<std::string> sentPaths;
    for (const auto& r : script.requests()) {
      sentPaths.push_back(r.url.substr(std::string("https://svc.test/api").size()));
    }
    EXPECT_EQ(sentPaths, c.paths);
  }
  EXPECT_EQ(registeredAsks, 0);
}

TEST_F(PanicServiceTest, CancelWithoutTokenIsAuthExpired) {
  token.reset();
  auto task = makeService().cancel();
  EXPECT_EQ(finish(task), cancelOutcome(CancelKind::AuthExpired));
  EXPECT_EQ(http.count(), 0u);
}

TEST_F(PanicServiceTest, CancelWithoutEstadoSurvivesAFailingMemory) {
  PanicDeps d = deps();
  d.lastPanicoId = []() -> std::optional<std::int64_t> { throw std::runtime_error("corrupt"); };
  auto task = makeService(d).cancelWithoutEstado("Inactiva.");
  EXPECT_EQ(finish(task), cancelOutcome(CancelKind::RedInactive, "Inactiva.", false));
  d.lastPanicoId = nullptr;
  auto without = makeService(d).cancelWithoutEstado("Inactiva.");
  EXPECT_EQ(finish(without), cancelOutcome(CancelKind::RedInactive, "Inactiva.", false));
  EXPECT_EQ(http.count(), 0u);
}

TEST(PanicOutcomeTest, JsonHasKindFirstAndOnlyThePresentMembers) {
  EXPECT_EQ(sent(5, true).toJson().dump(), R"({"kind":"sent","panicoId":5,"withLocation":true})");
  EXPECT_EQ(sent({}, false).toJson().dump(), R"({"kind":"sent","withLocation":false})");
  EXPECT_EQ(panic(PanicKind::AlreadyActive, "Ya.").toJson().dump(),
            R"({"kind":"already-active","message":"Ya."})");
  EXPECT_EQ(panic(PanicKind::Ignored).toJson().dump(), R"({"kind":"ignored"})");
  EXPECT_EQ(cancelOutcome(CancelKind::RedInactive, "M", false).toJson().dump(),
            R"({"kind":"red-inactive","message":"M","cancelled":false})");
  EXPECT_EQ(cancelOutcome(CancelKind::None).toJson().dump(), R"({"kind":"none"})");
}

TEST(PanicErrorTextTest, OnlyOurErrorsShowTheirMessage) {
  EXPECT_EQ(PanicService::errorText(std::make_exception_ptr(NetworkError())), NO_CONNECTION);
  EXPECT_EQ(PanicService::errorText(std::make_exception_ptr(ApiError(418, "Tetera."))), "Tetera.");
  EXPECT_EQ(PanicService::errorText(std::make_exception_ptr(HostError("token_get rejected"))),
            "Error desconocido.");
  EXPECT_EQ(PanicService::errorText(std::make_exception_ptr(42)), "Error desconocido.");
  EXPECT_EQ(PanicService::errorText(nullptr), "Error desconocido.");
}

TEST(PanicServiceDepsTest, RequiredCollaboratorsMustBeGiven) {
  VirtualLoop loop;
  EXPECT_THROW(PanicService(loop, PanicDeps{}), std::invalid_argument);
}

}  // namespace
}  // namespace orvalia
