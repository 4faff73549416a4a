#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/core/ControllerRig.h"

namespace orvalia {
namespace {

using Notifications = std::vector<std::pair<std::string, std::string>>;

constexpr const char* PANICO = "/desktop/panico";
constexpr const char* CANCEL_41 = "/mobile/panico/41/cancelar";
constexpr const char* INACTIVE = R"({"code":"RED_INACTIVA","message":"Servicio suspendido."})";
constexpr const char* SHORTCUT = "Control+Alt+P";

constexpr const char* STORED_BEFORE =
    R"({"shortcut":"Control+Alt+P","nombre":"Ana Pérez","lastPanicoId":41})";
constexpr const char* STORED_WITHOUT_ID = R"({"shortcut":"Control+Alt+P","nombre":"Ana Pérez"})";
constexpr const char* STORED_SHORTCUT_ONLY = R"({"shortcut":"Control+Alt+P"})";
constexpr const char* INVALID_TEXT =
    "El registro de este equipo ya no es válido. Vuelve a registrarlo con tu código.";

// A started controller whose settings live in a real file holding STORED_BEFORE, on a
// registered device started hidden (so a shown window always comes from the case itself).
struct StoredRig : ControllerRig {
  TempFolder folder;
  SettingsStore store{folder.path(), console};

  explicit StoredRig(bool registered = true, std::int64_t startMs = VirtualLoop::DEFAULT_START_MS)
      : ControllerRig(startMs) {
    writeFile(store.filePath(), STORED_BEFORE);
    platform.store = &store;
    platform.hidden = true;
    if (registered) {
      platform.token = "tok";
      http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));  // the check at start
    }
    started();
    platform.calls.clear();
  }
  ~StoredRig() { controller.reset(); }
  std::string stored() const { return readFile(store.filePath()); }
};

TEST(ControllerPanicTest, OutcomeDecidesNotificationStateWindowAndRecord) {
  struct Case {
    const char* name;
    bool registered;
    LocationPermissionState permission;
    bool withPosition;
    std::optional<FakeReply> reply;  // to the panic request
    std::string title;
    std::string body;
    std::optional<std::string> message;
    bool window;
    std::optional<bool> registeredAfter;
    std::optional<std::string> registerNotice;
    std::string storedAfter;
  };
  const std::string noPosition = "Tu aviso fue enviado (sin ubicación).";
  const Case cases[] = {
      {"sent with position", true, LocationPermissionState::Granted, true,
       FakeReply::json(200, R"({"panicoId":7})"), "Pánico enviado",
       "Tu aviso fue enviado con tu ubicación.", "Tu aviso fue enviado con tu ubicación.", false,
       true, std::nullopt, R"({"shortcut":"Control+Alt+P","nombre":"Ana Pérez","lastPanicoId":7})"},
      {"sent without position, permission granted", true, LocationPermissionState::Granted, false,
       FakeReply::json(200, R"({"panicoId":7})"), "Pánico enviado", noPosition, noPosition, false,
       true, std::nullopt, R"({"shortcut":"Control+Alt+P","nombre":"Ana Pérez","lastPanicoId":7})"},
      {"sent without position, permission prompt", true, LocationPermissionState::Prompt, false,
       FakeReply::json(200, R"({"panicoId":7})"), "Pánico enviado",
       noPosition +
           " Para incluirla en el próximo, abre la aplicación y pulsa \"Permitir ubicación\".",
       noPosition +
           " Para incluirla en el próximo, abre la aplicación y pulsa \"Permitir ubicación\".",
       false, true, std::nullopt,
       R"({"shortcut":"Control+Alt+P","nombre":"Ana Pérez","lastPanicoId":7})"},
      {"sent without position, permission denied", true, LocationPermissionState::Denied, false,
       FakeReply::json(200, R"({"panicoId":41})"), "Pánico enviado",
       noPosition + " La ubicación está bloqueada para esta aplicación: abre la aplicación para "
                    "ver cómo activarla.",
       noPosition + " La ubicación está bloqueada para esta aplicación: abre la aplicación para "
                    "ver cómo activarla.",
       false, true, std::nullopt, STORED_BEFORE},  // same id: nothing rewritten
      {"already active", true, LocationPermissionState::Granted, false,
       FakeReply::json(409, R"({"message":"Ya tienes un pánico activo."})"),
       "Ya hay un pánico activo", "Ya tienes un pánico activo.", "Ya tienes un pánico activo.",
       false, true, std::nullopt, STORED_BEFORE},
      {"refused", true, LocationPermissionState::Granted, false,
       FakeReply::json(400, R"({"message":"Solicitud inválida."})"), "No se pudo enviar el pánico",
       "Solicitud inválida.", "Solicitud inválida.", false, true, std::nullopt, STORED_BEFORE},
      {"not registered", false, LocationPermissionState::Granted, false, std::nullopt,
       "Equipo sin registrar", "Registra este equipo antes de usar el botón de pánico.",
       "Registra este equipo antes de usar el botón de pánico.", true, false, std::nullopt,
       STORED_BEFORE},
      {"token rejected", true, LocationPermissionState::Granted, false, FakeReply::json(401, ""),
       "Registro no válido", INVALID_TEXT, INVALID_TEXT, true, false, std::nullopt, STORED_BEFORE},
      {"service inactive", true, LocationPermissionState::Granted, false,
       FakeReply::json(403, INACTIVE), "SOS NO enviado", AppController::SOS_NOT_SENT_TEXT,
       std::nullopt, true, false, "Servicio suspendido.", STORED_WITHOUT_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRig rig(c.registered);
    rig.platform.permission = c.permission;
    rig.finish(rig.controller->refreshLocationPermission());
    if (c.withPosition) rig.location.respondWithPosition(Position{-0.18, -78.47, 12}, 400);
    if (c.reply) rig.http.replyTo(PANICO, *c.reply);

    ASSERT_TRUE(rig.platform.press(SHORTCUT));
    rig.loop.advance(1000);

    EXPECT_EQ(rig.platform.notifications, (Notifications{{c.title, c.body}}));
    EXPECT_EQ(rig.state().message, c.message);
    EXPECT_EQ(rig.platform.called("showWindow"), c.window);
    EXPECT_EQ(rig.state().registered, c.registeredAfter);
    EXPECT_EQ(rig.state().registerNotice, c.registerNotice);
    EXPECT_EQ(rig.platform.token.has_value(), c.registeredAfter == true);
    EXPECT_EQ(rig.stored(), c.storedAfter);
    EXPECT_EQ(rig.platform.called("saveSettings"), c.storedAfter != STORED_BEFORE);
    if (c.withPosition) {
      EXPECT_EQ(rig.http.last().body, R"({"lat":-0.18,"lng":-78.47})");
    }
  }
}

TEST(ControllerPanicTest, RetriedSendReportsProgressThenTheResult) {
  StoredRig rig;
  rig.http.replyTo(PANICO, FakeReply::status(500, "<html>oops</html>", "text/html"))
      .replyTo(PANICO, FakeReply::json(200, R"({"panicoId":8})"));

  rig.platform.press(SHORTCUT);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.state().message, "El servidor respondió 500. Reintentando (1/3)…");
  rig.loop.advance(PanicService::DEFAULT_RETRY_DELAY_MS);

  EXPECT_EQ(rig.platform.notifications,
            (Notifications{{"Reintentando…", "El servidor respondió 500. Reintentando (1/3)…"},
                           {"Pánico enviado", "Tu aviso fue enviado (sin ubicación)."}}));
  EXPECT_EQ(rig.controller->lastPanicoId(), 8);
}

TEST(ControllerPanicTest, PressWithinTheDebounceOnlyWritesItsTwoConsoleLines) {
  // 2026-01-01T12:34:56.789Z
  StoredRig rig(true, VirtualLoop::DEFAULT_START_MS + 45296789);
  rig.http.replyTo(PANICO, FakeReply::json(200, R"({"panicoId":7})").after(120));
  rig.console.clear();

  rig.platform.press(SHORTCUT);
  rig.loop.advance(1000);
  EXPECT_EQ(rig.console.lines(),
            (std::vector<ConsoleLine>{
                {"warn", "[panic] atajo pulsado @2026-01-01T12:34:56.789Z", std::nullopt},
                {"warn", "[panic] resultado tras 120 ms:",
                 R"({"kind":"sent","panicoId":7,"withLocation":false})"}}));
  const auto notifications = rig.platform.notifications;
  const auto state = rig.state();
  rig.console.clear();

  rig.platform.press(SHORTCUT);
  rig.loop.advance(1000);

  EXPECT_EQ(rig.console.lines(),
            (std::vector<ConsoleLine>{
                {"warn", "[panic] atajo pulsado @2026-01-01T12:34:57.789Z", std::nullopt},
                {"warn", "[panic] resultado tras 0 ms:", R"({"kind":"ignored"})"}}));
  EXPECT_EQ(rig.platform.notifications, notifications);
  EXPECT_EQ(rig.state(), state);
  EXPECT_EQ(rig.http.count(), 2u);  // the check at start and the one panic
}

// A press must never vanish without a word: the failure is notified, nothing else changes.
TEST(ControllerPanicTest, FailingTokenReadEndsThePressWithOnlyAFailureNotice) {
  StoredRig rig;
  rig.console.clear();
  const auto state = rig.state();
  rig.platform.failing = {"tokenGet"};

  auto trigger = rig.controller->handleTrigger();
  rig.loop.runUntilIdle();

  EXPECT_TRUE(trigger.failed());
  ASSERT_EQ(rig.console.lines().size(), 1u);  // only the press line
  EXPECT_EQ(
      rig.platform.notifications,
      (std::vector<std::pair<std::string, std::string>>{
          {"No se pudo enviar el pánico", "Error desconocido. No se pudo enviar el pánico."}}));
  EXPECT_EQ(rig.state(), state);
}

TEST(ControllerCancelTest, OutcomeDecidesNotificationAndRecord) {
  struct Case {
    const char* name;
    bool registered;
    std::vector<std::pair<const char*, FakeReply>> replies;
    std::string title;
    std::string body;
    bool window;
    std::string storedAfter;
  };
  const Case cases[] = {
      {"cancelled",
       true,
       {{ESTADO, FakeReply::json(200, R"({"panicoActivo":{"id":41}})")},
        {CANCEL_41, FakeReply::noContent()}},
       "Pánico cancelado",
       "Tu pánico activo fue cancelado.",
       false,
       STORED_WITHOUT_ID},
      {"none",
       true,
       {{ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC)}},
       "Sin pánico activo",
       "No hay ningún pánico activo para cancelar.",
       false,
       STORED_WITHOUT_ID},
      {"failed",
       true,
       {{ESTADO, FakeReply::failure()}},
       "No se pudo cancelar",
       "No hay conexión con el servidor.",
       false,
       STORED_BEFORE},
      {"unregistered device", false, {}, "Registro no válido", INVALID_TEXT, true, STORED_BEFORE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRig rig(c.registered);
    for (const auto& [path, reply] : c.replies) rig.http.replyTo(path, reply);

    rig.platform.fireTrayCancel();
    rig.loop.runUntilIdle();

    EXPECT_EQ(rig.platform.notifications, (Notifications{{c.title, c.body}}));
    EXPECT_EQ(rig.state().message, c.body);
    EXPECT_EQ(rig.platform.called("showWindow"), c.window);
    EXPECT_EQ(rig.stored(), c.storedAfter);
  }
}

TEST(ControllerCancelTest, InactiveServiceAfterCancellingTheRememberedPanic) {
  StoredRig rig;
  rig.http.replyTo(ESTADO, FakeReply::json(403, INACTIVE))
      .replyTo(CANCEL_41, FakeReply::noContent());

  auto cancel = rig.controller->cancelPanic();
  const CancelOutcome outcome = rig.finish(std::move(cancel));

  EXPECT_EQ(outcome, (CancelOutcome{CancelKind::RedInactive, "Servicio suspendido.", true}));
  EXPECT_EQ(rig.platform.notifications,
            (Notifications{{"Pánico cancelado", "Tu pánico activo fue cancelado."},
                           {"Servicio no contratado", "Servicio suspendido."}}));
  EXPECT_EQ(rig.state().message, std::nullopt);
  EXPECT_EQ(rig.state().registered, false);
  EXPECT_EQ(rig.state().registerNotice, "Servicio suspendido.");
  EXPECT_TRUE(rig.platform.called("showWindow"));
  EXPECT_FALSE(rig.platform.token.has_value());
  EXPECT_EQ(rig.stored(), STORED_WITHOUT_ID);
}

TEST(ControllerCheckTest, PeriodicCheckActsOnlyOnRefusals) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<bool> registeredAfter;
    Notifications notifications;
    std::string storedAfter;
  };
  const Case cases[] = {
      {"no connection", FakeReply::failure(), true, {}, STORED_BEFORE},
      {"server error", FakeReply::json(500, "{}"), true, {}, STORED_BEFORE},
      {"token rejected",
       FakeReply::json(401, ""),
       false,
       {{"Registro no válido", INVALID_TEXT}},
       STORED_BEFORE},
      {"service inactive",
       FakeReply::json(403, INACTIVE),
       false,
       {{"Servicio no contratado", "Servicio suspendido."}},
       STORED_WITHOUT_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRig rig;
    rig.http.replyTo(ESTADO, c.reply);

    rig.loop.advance(AppController::REGISTRATION_CHECK_INTERVAL_MS);

    EXPECT_EQ(rig.http.count(), 2u);
    EXPECT_EQ(rig.state().registered, c.registeredAfter);
    EXPECT_EQ(rig.platform.notifications, c.notifications);
    EXPECT_EQ(rig.stored(), c.storedAfter);
  }
}

TEST(ControllerRegistrationTest, ForgetKeepsOnlyTheShortcutAndTheShortcutStillWorks) {
  StoredRig rig;
  rig.finish(rig.controller->forget());

  EXPECT_EQ(rig.stored(), STORED_SHORTCUT_ONLY);
  EXPECT_EQ(rig.state().registered, false);
  EXPECT_EQ(rig.state().nombre, std::nullopt);
  EXPECT_FALSE(rig.platform.token.has_value());

  rig.platform.press(SHORTCUT);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.platform.notifications,
            (Notifications{{"Equipo sin registrar",
                            "Registra este equipo antes de usar el botón de pánico."}}));
  EXPECT_TRUE(rig.platform.called("showWindow"));
}

TEST(ControllerRegistrationTest, ForgetChangesNothingWhenTheTokenCannotBeCleared) {
  StoredRig rig;
  const auto state = rig.state();
  rig.platform.failing = {"tokenClear"};

  rig.finish(rig.controller->forget());

  EXPECT_EQ(rig.state(), state);
  EXPECT_EQ(rig.stored(), STORED_BEFORE);
  EXPECT_EQ(rig.controller->lastPanicoId(), 41);
}

TEST(ControllerRegistrationTest, RegisterOutcomes) {
  struct Case {
    const char* name;
    std::string code;
    std::optional<FakeReply> reply;
    std::set<std::string> failing;
    std::optional<std::string> result;
    bool registeredAfter;
  };
  const auto accepted = FakeReply::json(200, R"({"token":"new-tok","nombreCompleto":"Luis Mora"})");
  const Case cases[] = {
      {"accepted", " 1712345678\n", accepted, {}, std::nullopt, true},
      {"only blanks", " \t\u00a0\n", std::nullopt, {}, "Ingresa el código de registro.", false},
      {"refused",
       "999",
       FakeReply::json(404, R"({"message":"Código no encontrado."})"),
       {},
       "Código no encontrado.",
       false},
      {"no connection", "999", FakeReply::failure(), {}, "No hay conexión con el servidor.", false},
      {"accepted without token",
       "999",
       FakeReply::json(200, R"({"nombreCompleto":"X"})"),
       {},
       "No se pudo registrar el equipo.",
       false},
      {"token not stored",
       "999",
       accepted,
       {"tokenSet"},
       "No se pudo guardar el registro en este equipo. Inténtalo de nuevo.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRig rig(false);
    rig.platform.tokenSetWritesBeforeFailing = true;  // a vault that keeps a partial write
    rig.platform.failing = c.failing;
    if (c.reply) rig.http.replyTo("/mobile/auth/register", *c.reply);
    const auto before = rig.state();

    auto result = rig.finish(rig.controller->registerDevice(c.code));

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rig.http.count(), c.reply ? 1u : 0u);
    EXPECT_EQ(rig.platform.token.has_value(), c.registeredAfter);
    if (c.registeredAfter) {
      EXPECT_EQ(rig.http.last().body, R"({"Cedula":"1712345678"})");
      EXPECT_EQ(rig.state().registered, true);
      EXPECT_EQ(rig.state().nombre, "Luis Mora");
      EXPECT_EQ(rig.stored(),
                R"({"shortcut":"Control+Alt+P","nombre":"Luis Mora","lastPanicoId":41})");
    } else {
      EXPECT_EQ(rig.state(), before);
      EXPECT_EQ(rig.stored(), STORED_BEFORE);
    }
  }
}

// A token goes back to the service as "Bearer <token>": one that would end or garble that header is
// refused before the vault sees it.
TEST(ControllerRegistrationTest, OnlyAHeaderSafeTokenIsStored) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxNzEyMzQ1Njc4IiwiZXhwIjoxOTAwMDAwMDAwfQ."
      "Zm9vYmFyLWJhei1xdXV4LTAxMjM0NTY3ODlfLQ";
  struct Case {
    const char* name;
    std::string token;
    bool kept;
  };
  const Case cases[] = {
      {"a JWT", jwt, true},
      {"every visible ASCII character", "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", true},
      {"CR LF and a header after it", jwt + "\r\nX-Injected: 1", false},
      {"LF", jwt + "\n", false},
      {"CR", "abc\rdef", false},
      {"NUL", std::string("abc\0def", 7), false},
      {"non-ASCII", "abc\u00f1def", false},
      {"a space inside", "abc def", false},
      {"a tab inside", "abc\tdef", false},
      {"DEL", "abc\x7f", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRig rig(false);
    const nlohmann::json answer = {{"token", c.token}, {"nombreCompleto", "Luis Mora"}};
    rig.http.replyTo("/mobile/auth/register", FakeReply::json(200, answer.dump()));
    const auto before = rig.state();

    auto result = rig.finish(rig.controller->registerDevice("1712345678"));

    if (c.kept) {
      EXPECT_EQ(result, std::nullopt);
      EXPECT_EQ(rig.platform.token, c.token);
      EXPECT_EQ(rig.state().registered, true);
    } else {
      EXPECT_EQ(result, "No se pudo registrar el equipo.");
      EXPECT_EQ(rig.platform.token, std::nullopt);
      EXPECT_EQ(std::count(rig.platform.calls.begin(), rig.platform.calls.end(), "tokenSet"), 0);
      EXPECT_EQ(rig.state(), before);
      EXPECT_EQ(rig.stored(), STORED_BEFORE);
    }
  }
}

}  // namespace
}  // namespace orvalia
