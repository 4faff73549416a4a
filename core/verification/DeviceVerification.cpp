/*
 * Runs the device self-test as a fixed sequence of checks and turns each outcome into one line for
 * the user. verifyDevice reads the token once, hands it to the two checks that need it and awaits
 * the checks one after another. A check either returns a verdict or throws; guarded adds the id
 * and label and turns an exception into a failed line. The coroutines read deps_ after they
 * resume, so this object has to stay alive until its tasks are done.
 */
#include "core/verification/DeviceVerification.h"

#include <utility>

#include "core/api/BearerToken.h"
#include "core/controller/TimeText.h"
#include "core/errors/Errors.h"
#include "core/shortcut/ShortcutModel.h"
#include "core/validity/RegistrationValidity.h"

namespace orvalia {

namespace {

// Whole seconds lose the decimal part: 5000 gives "5", while 2500 goes through secondsOneDecimal.
std::string plainSeconds(std::int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : secondsOneDecimal(ms);
}

}  // namespace

DeviceVerification::DeviceVerification(VerificationDeps deps) : deps_(std::move(deps)) {}

Task<CheckResult> DeviceVerification::guarded(std::string id, std::string label,
                                              Task<CheckVerdict> check) {
  // Starts out as a failure, so a check that throws still leaves a complete line.
  CheckResult line{std::move(id), std::move(label), CheckStatus::Fail, "No se pudo comprobar."};
  try {
    CheckVerdict verdict = co_await check;
    line.status = verdict.status;
    line.detail = verdict.detail;
  } catch (const Error& e) {
    // Only the text changes here; the status remains Fail.
    line.detail = e.message();
  } catch (...) {
    // not an error object: the default detail stays
  }
  co_return line;
}

Task<std::vector<CheckResult>> DeviceVerification::verifyDevice() {
  std::optional<std::string> token;
  try {
    token = co_await deps_.platform.tokenGet();
  } catch (...) {
    // A token that cannot be read is treated like a missing one, so the remaining checks still
    // run.
    token.reset();
  }
  std::vector<CheckResult> lines;
  lines.push_back(co_await guarded("registro", "Registro del equipo", checkRegistro(token)));
  lines.push_back(co_await guarded("vigencia", "Vigencia del registro", checkVigencia(token)));
  lines.push_back(co_await guarded("servidor", "Conexión con el servidor", checkServidor()));
  // Has to come before the next push_back, while the server line is still the last one. routeText
  // runs outside guarded and therefore handles a failed route lookup itself.
  lines.back().detail += co_await routeText();
  lines.push_back(co_await guarded("atajo", "Atajo de pánico", checkAtajo()));
  lines.push_back(co_await guarded("ubicacion", "Ubicación", checkLocation()));
  lines.push_back(co_await guarded("notificaciones", "Notificaciones", checkNotificaciones()));
  lines.push_back(co_await guarded("inicio", "Inicio con el sistema", checkInicio()));
  co_return lines;
}

Task<CheckResult> DeviceVerification::testLocation() {
  // Uses the same id and label as the full run, so a caller can match this line to the one from
  // verifyDevice.
  co_return co_await guarded("ubicacion", "Ubicación", checkLocation());
}

Task<CheckVerdict> DeviceVerification::checkRegistro(std::optional<std::string> token) {
  // An empty token counts as not registered, just like none.
  if (!token || token->empty())
    co_return CheckVerdict{CheckStatus::Fail, "Este equipo no está registrado."};
  const std::optional<std::string> nombre = deps_.nombre();
  if (nombre && !nombre->empty()) {
    co_return CheckVerdict{CheckStatus::Ok, "Registrado a nombre de " + *nombre + "."};
  }
  co_return CheckVerdict{CheckStatus::Ok, "Equipo registrado."};
}

Task<CheckVerdict> DeviceVerification::checkVigencia(std::optional<std::string> token) {
  // With no token or no readable expiry the verdict is Ok; a missing token is reported by
  // checkRegistro alone.
  co_return registrationValidity(tokenExpiry(token),
                                 static_cast<double>(deps_.platform.loop().nowMs()));
}

Task<CheckVerdict> DeviceVerification::checkServidor() {
  // Only reports: the token and the state stay as they are whatever the answer.
  nlohmann::json answer;
  std::optional<CheckVerdict> refused;
  try {
    // Only the two failures caught below get their own wording. Any other exception passes through
    // to guarded, which shows its message if it is an Error.
    answer = co_await deps_.api.estado();
  } catch (const RedInactivaError& e) {
    refused = CheckVerdict{CheckStatus::Fail, "Servicio no contratado. " + e.message()};
  } catch (const AuthError& e) {
    refused = CheckVerdict{CheckStatus::Fail,
                           e.message() + " Vuelve a registrar el equipo con tu código."};
  }
  if (refused) co_return *refused;

  // An answer that is not an object gives end() and is handled like one without an active panic:
  // the server did reply, so the line is Ok.
  const auto active = answer.is_object() ? answer.find("panicoActivo") : answer.end();
  if (active == answer.end() || active->is_null()) {
    co_return CheckVerdict{CheckStatus::Ok, "Conectado y registro válido."};
  }
  // Stays "?" when the active panic is not an object or has no id; the warning is given all the
  // same.
  std::string id = "?";
  if (active->is_object()) {
    if (auto it = active->find("id"); it != active->end()) {
      // dump() would put quotes around a string id, so strings are taken as they are; a numeric 12
      // is dumped as 12.
      id = it->is_string() ? it->get<std::string>() : it->dump();
    }
  }
  co_return CheckVerdict{CheckStatus::Warn, "Conectado. Hay un pánico activo en esta cuenta (n.º " +
                                                id + "); se cancela desde la bandeja."};
}

Task<std::string> DeviceVerification::routeText() {
  // Whatever the service answered, the way there is worth knowing: a proxy is the usual reason
  // why one computer of an organisation gets no answer where another does.
  std::optional<std::string> proxy;
  try {
    proxy = co_await deps_.platform.connectionRoute(deps_.api.baseUrl());
  } catch (...) {
    co_return "";
  }
  // None means the host cannot tell, so nothing is added to the line; an empty text means a direct
  // connection.
  if (!proxy) co_return "";
  if (proxy->empty()) co_return " Conexión directa, sin proxy.";
  co_return " Conexión a través del proxy " + *proxy + ".";
}

Task<CheckVerdict> DeviceVerification::checkAtajo() {
  const std::string shortcut = deps_.shortcut();
  // The configured accelerator comes from deps_, but the platform decides whether it is held, so a
  // shortcut that is set but not registered fails.
  const bool registered = co_await deps_.platform.isShortcutRegistered(shortcut);
  if (registered) {
    co_return CheckVerdict{CheckStatus::Ok, displayShortcut(shortcut) + " está activo."};
  }
  co_return CheckVerdict{CheckStatus::Fail,
                         "El sistema no tiene registrado el atajo (otra aplicación puede estar "
                         "usándolo). Cámbialo arriba."};
}

Task<CheckVerdict> DeviceVerification::checkNotificaciones() {
  // A missing permission only warns, whereas an exception from the platform becomes a Fail line in
  // guarded.
  const bool granted = co_await deps_.platform.notificationsGranted();
  if (granted) {
    co_return CheckVerdict{CheckStatus::Ok, "Verás la confirmación al enviar el pánico."};
  }
  co_return CheckVerdict{CheckStatus::Warn,
                         "Sin permiso: no verás la confirmación del pánico. Actívalas en la "
                         "configuración del sistema."};
}

Task<CheckVerdict> DeviceVerification::checkInicio() {
  // Only a warning when off, since the shortcut still works once the app has been opened.
  const bool enabled = co_await deps_.platform.autostartEnabled();
  if (enabled) {
    co_return CheckVerdict{CheckStatus::Ok, "La app se abre al iniciar sesión."};
  }
  co_return CheckVerdict{CheckStatus::Warn,
                         "No arranca con el sistema: tras reiniciar el equipo el atajo no "
                         "funcionará hasta abrir la app."};
}

Task<CheckVerdict> DeviceVerification::checkLocation() {
  const LocationPermissionState permission = co_await deps_.platform.locationPermission();
  // A known refusal ends the check without a probe. refreshPermission is not reached on this path,
  // so permissionSeen passes the state on. The verdict is a warning because the panic is sent even
  // without a location.
  if (permission == LocationPermissionState::Denied) {
    deps_.permissionSeen(LocationPermissionState::Denied);
    co_return CheckVerdict{CheckStatus::Warn, "Bloqueada para esta aplicación. " +
                                                  deps_.labels.locationHelp +
                                                  " El pánico se enviará igual, sin ubicación."};
  }
  // In the Prompt state the probe may include the wait for the user's answer, so it has a budget
  // of its own.
  const ProbeResult result =
      co_await deps_.probe(permission == LocationPermissionState::Prompt ? PROMPT_PROBE_BUDGET_MS
                                                                         : CHECK_PROBE_BUDGET_MS);
  // A permission granted or refused during the probe shows at once.
  co_await deps_.refreshPermission();

  const std::string secs = secondsOneDecimal(result.elapsedMs);
  if (result.ok) {
    // Tested before accuracy, so a slow and imprecise position is reported as slow only. An answer
    // taking exactly the panic's budget still counts as in time.
    if (result.elapsedMs > PANIC_LOCATION_BUDGET_MS) {
      co_return CheckVerdict{
          CheckStatus::Warn,
          "Disponible, pero tardó " + secs + " s y el pánico solo espera " +
              plainSeconds(PANIC_LOCATION_BUDGET_MS) +
              " s: puede salir sin ubicación. Vuelve a probar; la segunda vez suele "
              "responder más rápido."};
    }
    if (isGoodAccuracy(result.accuracyM)) {
      co_return CheckVerdict{CheckStatus::Ok, "Disponible (respondió en " + secs + " s" +
                                                  accuracyText(result.accuracyM) +
                                                  "): el pánico se enviará con tu ubicación."};
    }
    co_return CheckVerdict{
        CheckStatus::Warn,
        "Disponible, pero aproximada" + accuracyText(result.accuracyM) +
            ": el equipo se ubica por Internet o Wi-Fi, no por GPS, y el operador verá "
            "un punto que puede estar lejos del lugar real."};
  }
  // A probe that gives no reason counts as "unavailable".
  const std::string reason = result.reason.value_or("unavailable");
  // permission still holds the state read before the probe, even if the refresh has seen a new
  // one. In the Prompt state every reason except "denied", a timeout included, is therefore
  // explained as a permission not granted; "denied" gets the general text below.
  if (permission == LocationPermissionState::Prompt && reason != "denied") {
    co_return CheckVerdict{CheckStatus::Warn,
                           "No se concedió el permiso. Vuelve a probar y elige \"Permitir\" para "
                           "que el pánico incluya tu ubicación."};
  }
  co_return CheckVerdict{CheckStatus::Warn, "Sin ubicación tras " + secs + " s. " +
                                                locationReasonText(reason, deps_.labels)};
}

}  // namespace orvalia
