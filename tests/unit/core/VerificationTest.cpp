#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/core/ControllerRig.h"

namespace orvalia {
namespace {

constexpr const char* WINDOWS_LOCATION_HELP =
    "Revisa en Windows: Privacidad y seguridad → Ubicación, \"Servicios de ubicación\" y "
    "\"Permitir que las aplicaciones de escritorio accedan a tu ubicación\".";
constexpr const char* UNSUPPORTED_LINE =
    "Sin ubicación tras 0.0 s. Esta aplicación no puede acceder a la ubicación en este equipo. El "
    "pánico se enviará igual, sin ubicación.";

// A started controller; registered means a token in the vault and the check at start answered.
struct VerifyRig : ControllerRig {
  explicit VerifyRig(bool registered, std::optional<std::string> nombre = "Ana Pérez",
                     bool locationService = true) {
    if (!locationService) platform.location = nullptr;
    if (nombre) platform.memorySettings.nombre = *nombre;
    if (registered) {
      platform.token = "tok";
      platform.hidden = true;
      http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
    }
    started();
    platform.calls.clear();
  }
  std::vector<CheckResult> verify() { return finish(controller->verification().verifyDevice()); }
};

TEST(VerificationTest, UnregisteredDeviceSendsNothing) {
  VerifyRig rig(false, "Ana Pérez", false);

  const auto lines = rig.verify();

  const std::vector<CheckResult> expected = {
      {"registro", "Registro del equipo", CheckStatus::Fail, "Este equipo no está registrado."},
      {"vigencia", "Vigencia del registro", CheckStatus::Ok,
       "El registro no indica fecha de vencimiento."},
      {"servidor", "Conexión con el servidor", CheckStatus::Fail,
       "Este equipo no está registrado. Vuelve a registrar el equipo con tu código."},
      {"atajo", "Atajo de pánico", CheckStatus::Ok, "Control + Alt + P está activo."},
      {"ubicacion", "Ubicación", CheckStatus::Ok, ""},  // detail checked below
      {"notificaciones", "Notificaciones", CheckStatus::Ok,
       "Verás la confirmación al enviar el pánico."},
      {"inicio", "Inicio con el sistema", CheckStatus::Ok, "La app se abre al iniciar sesión."},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i].id == "ubicacion") {
      EXPECT_EQ(lines[i].toJson().dump(), nlohmann::ordered_json({{"id", "ubicacion"},
                                                                  {"label", "Ubicación"},
                                                                  {"status", "warn"},
                                                                  {"detail", UNSUPPORTED_LINE}})
                                              .dump());
    } else {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
  EXPECT_EQ(rig.http.count(), 0u);
}

TEST(VerificationTest, NegativeAnswersOfThePlatform) {
  VerifyRig rig(true);
  rig.platform.notificationsAllowed = false;
  rig.platform.autostart = false;
  rig.platform.shortcuts.clear();  // lost to another program since the start
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));

  const auto lines = rig.verify();

  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3].status, CheckStatus::Fail);
  EXPECT_EQ(lines[3].detail,
            "El sistema no tiene registrado el atajo (otra aplicación puede estar usándolo). "
            "Cámbialo arriba.");
  EXPECT_EQ(lines[5], (CheckResult{"notificaciones", "Notificaciones", CheckStatus::Warn,
                                   "Sin permiso: no verás la confirmación del pánico. Actívalas "
                                   "en la configuración del sistema."}));
  EXPECT_EQ(lines[6], (CheckResult{"inicio", "Inicio con el sistema", CheckStatus::Warn,
                                   "No arranca con el sistema: tras reiniciar el equipo el atajo "
                                   "no funcionará hasta abrir la app."}));
}

TEST(VerificationTest, RegistrationLineNamesTheSubscriberWhenKnown) {
  struct Case {
    std::optional<std::string> nombre;
    std::string detail;
  };
  for (const auto& c : {Case{"Ana Pérez", "Registrado a nombre de Ana Pérez."},
                        Case{"", "Equipo registrado."}, Case{std::nullopt, "Equipo registrado."}}) {
    SCOPED_TRACE(c.detail);
    VerifyRig rig(true, c.nombre);
    rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));
    const auto lines = rig.verify();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              (CheckResult{"registro", "Registro del equipo", CheckStatus::Ok, c.detail}));
  }
}

TEST(VerificationTest, ExpiryIsReadFromTheStoredToken) {
  VerifyRig rig(true);
  // payload {"exp":1768089600}: ten days after the rig's start instant
  rig.platform.token = "h.eyJleHAiOjE3NjgwODk2MDB9.s";
  rig.http.replyTo(ESTADO, FakeReply::json(200, NO_ACTIVE_PANIC));

  const auto lines = rig.verify();

  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1].status, CheckStatus::Warn);
  EXPECT_EQ(lines[1].detail.rfind("El registro vence en 10 días (", 0), 0u) << lines[1].detail;
}

TEST(VerificationTest, ServerLineOnlyReports) {
  struct Case {
    const char* name;
    FakeReply reply;
    CheckStatus status;
    std::string detail;
  };
  const Case cases[] = {
      {"active panic", FakeReply::json(200, R"({"panicoActivo":{"id":15}})"), CheckStatus::Warn,
       "Conectado. Hay un pánico activo en esta cuenta (n.º 15); se cancela desde la bandeja."},
      {"no active panic", FakeReply::json(200, NO_ACTIVE_PANIC), CheckStatus::Ok,
       "Conectado y registro válido."},
      {"service inactive",
       FakeReply::json(403, R"({"code":"RED_INACTIVA","message":"Servicio suspendido."})"),
       CheckStatus::Fail, "Servicio no contratado. Servicio suspendido."},
      {"token rejected", FakeReply::json(401, ""), CheckStatus::Fail,
       "El registro de este equipo ya no es válido. Vuelve a registrar el equipo con tu código."},
      {"no connection", FakeReply::failure(), CheckStatus::Fail,
       "No hay conexión con el servidor."},
      {"server error", FakeReply::json(500, "{}"), CheckStatus::Fail, "El servidor respondió 500."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyRig rig(true);
    rig.http.replyTo(ESTADO, c.reply);
    const auto state = rig.state();

    const auto lines = rig.verify();

    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], (CheckResult{"servidor", "Conexión con el servidor", c.status, c.detail}));
    EXPECT_EQ(lines[3].status, CheckStatus::Ok);  // the following checks still run
    EXPECT_EQ(rig.http.count(), 2u);              // no cancel, nothing else
    EXPECT_EQ(rig.platform.token, "tok");
    EXPECT_EQ(rig.state(), state);
    EXPECT_FALSE(rig.platform.called("tokenClear"));
    EXPECT_FALSE(rig.platform.called("notify"));
    EXPECT_FALSE(rig.platform.called("showWindow"));
  }
}

TEST(VerificationTest, TheConnectionLineNamesTheProxyOrSaysThereIsNone) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::string> route;
    bool routeFails;
    std::string detail;
  };
  const Case cases[] = {
      {"direct", FakeReply::json(200, NO_ACTIVE_PANIC), "", false,
       "Conectado y registro válido. Conexión directa, sin proxy."},
      {"through a proxy", FakeReply::json(200, NO_ACTIVE_PANIC), "http://proxy.corp:3128", false,
       "Conectado y registro válido. Conexión a través del proxy http://proxy.corp:3128."},
      {"no answer through a proxy", FakeReply::failure(), "http://proxy.corp:3128", false,
       "No hay conexión con el servidor. Conexión a través del proxy http://proxy.corp:3128."},
      {"a proxy asking for credentials", FakeReply::json(407, ""), "http://proxy.corp:3128", false,
       "El proxy de la red pide autenticación y la app no puede dársela. Pide a quien administra "
       "la red que permita la conexión con el servidor. Conexión a través del proxy "
       "http://proxy.corp:3128."},
      {"route not told", FakeReply::json(200, NO_ACTIVE_PANIC), std::nullopt, false,
       "Conectado y registro válido."},
      {"route look-up failing", FakeReply::json(200, NO_ACTIVE_PANIC), "", true,
       "Conectado y registro válido."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyRig rig(true);
    rig.http.replyTo(ESTADO, c.reply);
    rig.platform.route = c.route;
    if (c.routeFails) rig.platform.failing = {"connectionRoute"};

    const auto lines = rig.verify();

    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].detail, c.detail);
    EXPECT_EQ(rig.platform.routeAsked, std::vector<std::string>{ApiClient::defaultBaseUrl()});
  }
}

TEST(VerificationTest, GuardTurnsHostFailuresIntoUnknownLines) {
  VerifyRig rig(true);
  rig.platform.failing = {"tokenGet", "isShortcutRegistered", "locationPermission",
                          "notificationsGranted", "autostartEnabled"};

  const auto lines = rig.verify();

  std::vector<std::string> got;
  for (const auto& line : lines)
    got.push_back(line.id + " " + statusText(line.status) + " " + line.detail);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "registro fail Este equipo no está registrado.",
                     "vigencia ok El registro no indica fecha de vencimiento.",
                     "servidor fail No se pudo comprobar.",  // the client's own token read
                     "atajo fail No se pudo comprobar.",
                     "ubicacion fail No se pudo comprobar.",
                     "notificaciones fail No se pudo comprobar.",
                     "inicio fail No se pudo comprobar.",
                 }));
  EXPECT_EQ(rig.finish(rig.controller->verification().testLocation()),
            (CheckResult{"ubicacion", "Ubicación", CheckStatus::Fail, "No se pudo comprobar."}));
}

TEST(VerificationTest, LocationLine) {
  struct Case {
    const char* name;
    LocationPermissionState permission;
    bool service;                          // a location service exists
    std::optional<std::int64_t> answerAt;  // a position after that many ms; none: silent
    std::optional<double> accuracyM;
    std::optional<int> errorCode;  // an error instead of a position
    std::int64_t doneAt;           // virtual ms until the line is ready
    CheckStatus status;
    std::string detail;
  };
  const Case cases[] = {
      {"denied", LocationPermissionState::Denied, true, std::nullopt, std::nullopt, std::nullopt, 0,
       CheckStatus::Warn,
       std::string("Bloqueada para esta aplicación. ") + WINDOWS_LOCATION_HELP +
           " El pánico se enviará igual, sin ubicación."},
      {"prompt, user silent", LocationPermissionState::Prompt, true, std::nullopt, std::nullopt,
       std::nullopt, 15250, CheckStatus::Warn,
       "No se concedió el permiso. Vuelve a probar y elige \"Permitir\" para que el pánico "
       "incluya tu ubicación."},
      {"prompt, user refuses", LocationPermissionState::Prompt, true, 2000, std::nullopt, 1, 2000,
       CheckStatus::Warn,
       std::string("Sin ubicación tras 2.0 s. El sistema o la aplicación niegan el permiso. ") +
           WINDOWS_LOCATION_HELP + " El pánico se enviará igual, sin ubicación."},
      {"granted, service silent", LocationPermissionState::Granted, true, std::nullopt,
       std::nullopt, std::nullopt, 10250, CheckStatus::Warn,
       "Sin ubicación tras 10.3 s. El sistema tardó demasiado en responder. Prueba a verificar de "
       "nuevo; si se repite, el pánico saldrá sin ubicación. El pánico se enviará igual."},
      {"slow by 1 ms", LocationPermissionState::Granted, true, 3001, 20.0, std::nullopt, 3001,
       CheckStatus::Warn,
       "Disponible, pero tardó 3.0 s y el pánico solo espera 3 s: puede salir sin ubicación. "
       "Vuelve a probar; la segunda vez suele responder más rápido."},
      {"just in time", LocationPermissionState::Granted, true, 3000, 20.0, std::nullopt, 3000,
       CheckStatus::Ok,
       "Disponible (respondió en 3.0 s, precisión ±20 m): el pánico se enviará con tu ubicación."},
      {"no accuracy", LocationPermissionState::Unknown, true, 1200, std::nullopt, std::nullopt,
       1200, CheckStatus::Ok,
       "Disponible (respondió en 1.2 s): el pánico se enviará con tu ubicación."},
      {"approximate", LocationPermissionState::Granted, true, 800, 5000.0, std::nullopt, 800,
       CheckStatus::Warn,
       "Disponible, pero aproximada, precisión ±5.0 km: el equipo se ubica por Internet o Wi-Fi, "
       "no por GPS, y el operador verá un punto que puede estar lejos del lugar real."},
      {"no location service", LocationPermissionState::Granted, false, std::nullopt, std::nullopt,
       std::nullopt, 0, CheckStatus::Warn, UNSUPPORTED_LINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyRig rig(true, "Ana Pérez", c.service);
    rig.platform.permission = c.permission;
    if (!c.answerAt) {
      rig.location.respondNever();
    } else if (c.errorCode) {
      rig.location.respondWithError(PositionError{c.errorCode}, *c.answerAt);
    } else {
      rig.location.respondWithPosition(Position{-2.17, -79.92, c.accuracyM}, *c.answerAt);
    }

    auto test = rig.controller->verification().testLocation();
    if (c.doneAt > 0) {
      rig.loop.advance(c.doneAt - 1);
      EXPECT_FALSE(test.done());
    }
    rig.loop.advance(1);

    ASSERT_TRUE(test.done());
    EXPECT_EQ(test.get(), (CheckResult{"ubicacion", "Ubicación", c.status, c.detail}));
    EXPECT_EQ(rig.state().locationPermission, c.permission);
    if (c.permission == LocationPermissionState::Denied || !c.service) {
      EXPECT_EQ(rig.location.requestCount(), 0u);
    } else {
      ASSERT_EQ(rig.location.requestCount(), 1u);
      EXPECT_EQ(rig.location.requests()[0].options.timeoutMs,
                c.permission == LocationPermissionState::Prompt ? PROMPT_PROBE_BUDGET_MS
                                                                : CHECK_PROBE_BUDGET_MS);
    }
  }
}

TEST(VerificationTest, PermissionGrantedDuringTheProbeShowsAtOnce) {
  VerifyRig rig(true);
  rig.platform.permission = LocationPermissionState::Prompt;
  rig.location.respondNever();
  rig.finish(rig.controller->refreshLocationPermission());

  auto test = rig.controller->verification().testLocation();
  rig.loop.advance(4000);
  rig.platform.permission = LocationPermissionState::Granted;
  rig.location.answerPosition(Position{-2.17, -79.92, 8});
  rig.loop.runUntilIdle();

  ASSERT_TRUE(test.done());
  EXPECT_EQ(test.get().status, CheckStatus::Warn);  // 4.0 s is too slow for a panic
  EXPECT_EQ(rig.state().locationPermission, LocationPermissionState::Granted);
}

}  // namespace
}  // namespace orvalia
