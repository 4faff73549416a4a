#include "core/controller/AppController.h"

#include <exception>
#include <utility>

#include "core/api/BearerToken.h"
#include "core/api/UnicodeTrim.h"
#include "core/controller/TimeText.h"
#include "core/errors/Errors.h"
#include "core/panic/PanicId.h"
#include "core/shortcut/ShortcutModel.h"
#include "core/validity/RegistrationValidity.h"

namespace orvalia {

namespace {

constexpr const char* REGISTER_FAILED_TEXT = "No se pudo registrar el equipo.";
constexpr const char* TOKEN_NOT_STORED_TEXT =
    "No se pudo guardar el registro en este equipo. Inténtalo de nuevo.";
constexpr const char* REGISTRATION_INVALID_TEXT =
    "El registro de este equipo ya no es válido. Vuelve a registrarlo con tu código.";
constexpr const char* CANCELLED_TEXT = "Tu pánico activo fue cancelado.";

std::string plainSeconds(std::int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : secondsOneDecimal(ms);
}

}  // namespace

AppController::AppController(AppControllerDeps deps)
    : platform_(deps.platform),
      labels_(labelsFor(platform_.os().empty() ? std::string("windows") : platform_.os())),
      locationProbe_(platform_.loop(), platform_.locationService()),
      probe_(std::move(deps.probe)),
      api_(std::move(deps.api)),
      panic_(std::move(deps.panic)) {
  if (!probe_) {
    probe_ = [this](std::int64_t budgetMs) { return locationProbe_.probe(budgetMs); };
  }
  if (!api_) {
    api_ = std::make_shared<ApiClient>([this] { return platform_.tokenGet(); },
                                       [this](std::string url, HttpRequest request) {
                                         return platform_.fetch(std::move(url), std::move(request));
                                       },
                                       platform_.console());
  }
  if (!panic_) {
    PanicDeps panicDeps;
    panicDeps.api = api_;
    panicDeps.isRegistered = [this] { return tokenIsStored(); };
    panicDeps.getLocation = [this] { return locationProbe_.locate(PANIC_LOCATION_BUDGET_MS); };
    panicDeps.lastPanicoId = [this] { return lastPanicoId_; };
    panicDeps.onProgress = [this](std::string text) { report("Reintentando…", std::move(text)); };
    panic_ = std::make_shared<PanicService>(platform_.loop(), std::move(panicDeps));
  }

  const Settings stored = platform_.loadSettings();
  lastPanicoId_ = panicIdFromJson(stored.lastPanicoId);
  if (stored.nombre.is_string()) state_.nombre = stored.nombre.get<std::string>();
  state_.shortcut = DEFAULT_SHORTCUT;
  if (stored.shortcut.is_string()) {
    auto shortcut = stored.shortcut.get<std::string>();
    if (!shortcut.empty() && isValidShortcut(shortcut)) state_.shortcut = std::move(shortcut);
  }
}

// ---- state ----

std::function<void()> AppController::subscribe(Listener listener) {
  const std::uint64_t id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return [this, id] { listeners_.erase(id); };
}

void AppController::set(const std::function<void(AppState&)>& change) {
  AppState next = state_;
  change(next);
  state_ = std::move(next);
  // A listener may subscribe or unsubscribe while being called: iterate over a snapshot.
  const auto snapshot = listeners_;
  for (const auto& [id, listener] : snapshot) listener(state_);
}

void AppController::report(std::string title, std::string text) {
  set([&](AppState& s) { s.message = text; });
  notifyQuietly(std::move(title), std::move(text));
}

void AppController::notifyQuietly(std::string title, std::string text) {
  try {
    (void)platform_.notify(std::move(title), std::move(text));  // not waited; failure ignored
  } catch (...) {
  }
}

Task<void> AppController::showWindowQuietly() {
  try {
    co_await platform_.showWindow();
  } catch (...) {
  }
}

Task<bool> AppController::tokenIsStored() {
  auto token = co_await platform_.tokenGet();
  co_return token.has_value();
}

// ---- start and periodic check ----

Task<void> AppController::init() {
  if (initialized_) co_return;
  initialized_ = true;

  co_await platform_.onTrayCancel([this] { (void)cancelPanic(); });
  co_await platform_.onOpenSettings([this] { openSettings(); });

  bool registered = false;
  try {
    registered = (co_await platform_.tokenGet()).has_value();
  } catch (...) {
    registered = false;  // an unreadable vault counts as not registered
  }
  set([&](AppState& s) { s.registered = registered; });

  co_await registerShortcut(state_.shortcut);

  try {
    co_await platform_.enableAutostart();
  } catch (...) {
  }

  bool show = true;
  if (registered) show = !(co_await platform_.launchedHidden());
  if (show) co_await platform_.showWindow();

  // No permission prompt while hidden or unregistered.
  if (registered && show) {
    co_await ensureLocationPermission();
  } else {
    co_await refreshLocationPermission();
  }

  (void)checkRegistration();
  armRegistrationTimer();
}

void AppController::armRegistrationTimer() {
  platform_.loop().after(REGISTRATION_CHECK_INTERVAL_MS, [this] {
    armRegistrationTimer();
    (void)checkRegistration();
  });
}

Task<void> AppController::checkRegistration() {
  if (state_.registered != true) co_return;
  std::optional<std::string> inactiveMessage;
  bool expired = false;
  try {
    (void)co_await api_->estado();
  } catch (const RedInactivaError& e) {
    inactiveMessage = e.message();
  } catch (const AuthError&) {
    expired = true;
  } catch (...) {
    // No connection or another server failure: the next tick tries again.
  }
  if (inactiveMessage) {
    co_await handleRedInactive(*inactiveMessage, false);
  } else if (expired) {
    co_await expireRegistration();
  }
}

Task<void> AppController::handleRedInactive(std::string message, bool duringPanic) {
  try {
    co_await platform_.tokenClear();
  } catch (...) {
  }
  // Stored before the state changes, so the record keeps the previous nombre.
  lastPanicoId_.reset();
  persistSettings();
  set([&](AppState& s) {
    s.registered = false;
    s.nombre.reset();
    s.registerNotice = message;
    s.message.reset();
  });
  if (duringPanic) {
    notifyQuietly("SOS NO enviado", SOS_NOT_SENT_TEXT);
  } else {
    notifyQuietly("Servicio no contratado", message);
  }
  co_await showWindowQuietly();
}

Task<void> AppController::expireRegistration() {
  try {
    co_await platform_.tokenClear();
  } catch (...) {
  }
  set([](AppState& s) {
    s.registered = false;
    s.nombre.reset();
  });
  report("Registro no válido", REGISTRATION_INVALID_TEXT);
  co_await showWindowQuietly();
}

// ---- location permission ----

Task<void> AppController::refreshLocationPermission() {
  LocationPermissionState permission = "unknown";
  try {
    permission = co_await platform_.locationPermission();
  } catch (...) {
    permission = "unknown";
  }
  set([&](AppState& s) { s.locationPermission = permission; });
}

Task<void> AppController::requestLocationPermission() {
  (void)co_await probe_(PROMPT_PROBE_BUDGET_MS);  // its request is what raises the question
  co_await refreshLocationPermission();
}

Task<void> AppController::ensureLocationPermission() {
  co_await refreshLocationPermission();
  if (state_.locationPermission == "prompt") co_await requestLocationPermission();
}

// ---- registration ----

Task<std::optional<std::string>> AppController::registerDevice(std::string code) {
  if (trimUnicodeWhiteSpace(code).empty()) co_return std::string("Ingresa el código de registro.");

  nlohmann::json answer;
  std::optional<std::string> failure;
  try {
    answer = co_await api_->registerDevice(code);
  } catch (const Error& e) {
    failure = e.message().empty() ? REGISTER_FAILED_TEXT : e.message();
  } catch (...) {
    failure = REGISTER_FAILED_TEXT;
  }
  if (failure) co_return failure;

  const auto token = answer.is_object() ? answer.find("token") : answer.end();
  // Accepted without a usable token: none, or one that could not be sent back in a header.
  if (token == answer.end() || !token->is_string() ||
      !isHeaderSafeToken(token->get<std::string>())) {
    co_return std::string(REGISTER_FAILED_TEXT);
  }

  bool stored = true;
  try {
    co_await platform_.tokenSet(token->get<std::string>());
  } catch (...) {
    stored = false;
  }
  if (!stored) {
    // The vault may have kept part of it: leave no half registration behind.
    try {
      co_await platform_.tokenClear();
    } catch (...) {
    }
    co_return std::string(TOKEN_NOT_STORED_TEXT);
  }

  std::optional<std::string> nombre;
  if (auto it = answer.find("nombreCompleto"); it != answer.end() && it->is_string()) {
    nombre = it->get<std::string>();
  }
  set([&](AppState& s) {
    s.registered = true;
    s.nombre = nombre;
    s.message.reset();
    s.registerNotice.reset();
  });
  persistSettings();
  (void)ensureLocationPermission();
  co_return std::nullopt;
}

Task<void> AppController::forget() {
  try {
    co_await platform_.tokenClear();
  } catch (...) {
    co_return;
  }
  lastPanicoId_.reset();
  set([](AppState& s) {
    s.registered = false;
    s.nombre.reset();
    s.registerNotice.reset();
  });
  persistSettings();
}

// ---- panic ----

Task<PanicOutcome> AppController::handleTrigger() {
  const std::int64_t pressedAt = platform_.loop().nowMs();
  platform_.console().warn("[panic] atajo pulsado @" + isoTimestampUtc(pressedAt));

  // A failing token read inside the service ends the press without a result line or a state
  // change; the person who pressed is still told that nothing was sent.
  std::optional<PanicOutcome> result;
  std::exception_ptr failure;
  try {
    result = co_await panic_->trigger();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    notifyQuietly("No se pudo enviar el pánico",
                  PanicService::errorText(failure) + " No se pudo enviar el pánico.");
    std::rethrow_exception(failure);
  }
  PanicOutcome outcome = std::move(*result);

  const std::int64_t elapsed = platform_.loop().nowMs() - pressedAt;
  platform_.console().warn("[panic] resultado tras " + std::to_string(elapsed) + " ms:",
                           outcome.toJson().dump());

  if (outcome.kind == "sent") {
    rememberPanico(outcome.panicoId);
    report("Pánico enviado", outcome.withLocation.value_or(false)
                                 ? std::string("Tu aviso fue enviado con tu ubicación.")
                                 : "Tu aviso fue enviado (sin ubicación)." + locationHint());
  } else if (outcome.kind == "red-inactive") {
    co_await handleRedInactive(outcome.message.value_or(""), true);
  } else if (outcome.kind == "already-active") {
    report("Ya hay un pánico activo", outcome.message.value_or(""));
  } else if (outcome.kind == "failed") {
    report("No se pudo enviar el pánico", outcome.message.value_or(""));
  } else if (outcome.kind == "not-registered") {
    report("Equipo sin registrar", "Registra este equipo antes de usar el botón de pánico.");
    co_await showWindowQuietly();
  } else if (outcome.kind == "auth-expired") {
    co_await expireRegistration();
  }
  co_return outcome;
}

Task<CancelOutcome> AppController::cancelPanic() {
  CancelOutcome outcome = co_await panic_->cancel();
  if (outcome.kind == "cancelled") {
    rememberPanico(std::nullopt);
    report("Pánico cancelado", CANCELLED_TEXT);
  } else if (outcome.kind == "none") {
    rememberPanico(std::nullopt);
    report("Sin pánico activo", "No hay ningún pánico activo para cancelar.");
  } else if (outcome.kind == "failed") {
    report("No se pudo cancelar", outcome.message.value_or(""));
  } else if (outcome.kind == "auth-expired") {
    co_await expireRegistration();
  } else if (outcome.kind == "red-inactive") {
    if (outcome.cancelled.value_or(false)) report("Pánico cancelado", CANCELLED_TEXT);
    co_await handleRedInactive(outcome.message.value_or(""), false);
  }
  co_return outcome;
}

// ---- shortcut ----

Task<std::optional<std::string>> AppController::setShortcut(std::string accelerator) {
  if (!isValidShortcut(accelerator)) {
    co_return "El atajo debe incluir al menos un modificador (" + labels_.modifiers +
        ") y una tecla.";
  }
  const std::optional<std::string> previous = activeShortcut_;
  if (previous == accelerator) co_return std::nullopt;
  if (previous) {
    try {
      co_await platform_.unregisterShortcut(*previous);
    } catch (...) {
    }
  }
  auto error = co_await tryRegister(accelerator);
  if (error) {
    if (previous) (void)co_await tryRegister(*previous);  // restore; its outcome is not shown
    co_return error;
  }
  set([&](AppState& s) {
    s.shortcut = accelerator;
    s.shortcutError.reset();
  });
  persistSettings();
  co_return std::nullopt;
}

Task<void> AppController::registerShortcut(std::string accelerator) {
  auto error = co_await tryRegister(accelerator);
  if (!error) co_return;
  set([&](AppState& s) {
    s.shortcutError = *error;
    s.view = "settings";
  });
  notifyQuietly("No se pudo registrar el atajo", *error);  // not a report: message is kept
  co_await showWindowQuietly();
}

Task<std::optional<std::string>> AppController::tryRegister(std::string accelerator) {
  std::exception_ptr failure;
  try {
    co_await platform_.registerShortcut(accelerator, [this] { (void)handleTrigger(); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    activeShortcut_ = accelerator;
    platform_.console().warn("[shortcut] registrado: " + accelerator);
    co_return std::nullopt;
  }
  platform_.console().warn("[shortcut] NO se pudo registrar " + accelerator + ":",
                           describeFailure(failure));
  activeShortcut_.reset();
  std::optional<std::string> unavailable;
  try {
    std::rethrow_exception(failure);
  } catch (const ShortcutUnavailableError& e) {
    unavailable = e.message();  // another combination would fail the same way: say why
  } catch (...) {
  }
  if (unavailable) co_return *unavailable;
  co_return "No se pudo registrar el atajo " + accelerator +
      ": probablemente otra aplicación ya lo usa. Elige otra combinación.";
}

std::string AppController::locationHint() const {
  if (state_.locationPermission == "prompt") {
    return " Para incluirla en el próximo, abre la aplicación y pulsa \"Permitir ubicación\".";
  }
  if (state_.locationPermission == "denied") {
    return " La ubicación está bloqueada para esta aplicación: abre la aplicación para ver cómo "
           "activarla.";
  }
  return "";
}

// ---- navigation and settings ----

void AppController::openSettings() {
  set([](AppState& s) { s.view = "settings"; });
}

void AppController::closeSettings() {
  set([](AppState& s) { s.view = "main"; });
}

void AppController::persistSettings() {
  Settings record;
  record.shortcut = state_.shortcut;
  if (state_.nombre) record.nombre = *state_.nombre;
  if (lastPanicoId_) record.lastPanicoId = *lastPanicoId_;
  try {
    platform_.saveSettings(record);
  } catch (...) {
    // Losing the record must not stop a panic or a registration half-way.
    platform_.console().error("[settings] no se pudo guardar:",
                              describeFailure(std::current_exception()));
  }
}

void AppController::rememberPanico(std::optional<std::int64_t> panicoId) {
  if (panicoId == lastPanicoId_) return;
  lastPanicoId_ = panicoId;
  persistSettings();
}

// ---- device verification ----

Task<CheckResult> AppController::guarded(std::string id, std::string label,
                                         Task<CheckVerdict> check) {
  CheckResult line{std::move(id), std::move(label), "fail", "No se pudo comprobar."};
  try {
    CheckVerdict verdict = co_await check;
    line.status = verdict.status;
    line.detail = verdict.detail;
  } catch (const Error& e) {
    line.detail = e.message();
  } catch (...) {
    // not an error object: the default detail stays
  }
  co_return line;
}

Task<std::vector<CheckResult>> AppController::verifyDevice() {
  std::optional<std::string> token;
  try {
    token = co_await platform_.tokenGet();
  } catch (...) {
    token.reset();
  }
  std::vector<CheckResult> lines;
  lines.push_back(co_await guarded("registro", "Registro del equipo", checkRegistro(token)));
  lines.push_back(co_await guarded("vigencia", "Vigencia del registro", checkVigencia(token)));
  lines.push_back(co_await guarded("servidor", "Conexión con el servidor", checkServidor()));
  lines.back().detail += co_await routeText();
  lines.push_back(co_await guarded("atajo", "Atajo de pánico", checkAtajo()));
  lines.push_back(co_await guarded("ubicacion", "Ubicación", checkLocation()));
  lines.push_back(co_await guarded("notificaciones", "Notificaciones", checkNotificaciones()));
  lines.push_back(co_await guarded("inicio", "Inicio con el sistema", checkInicio()));
  co_return lines;
}

Task<CheckResult> AppController::testLocation() {
  co_return co_await guarded("ubicacion", "Ubicación", checkLocation());
}

Task<CheckVerdict> AppController::checkRegistro(std::optional<std::string> token) {
  if (!token || token->empty()) co_return CheckVerdict{"fail", "Este equipo no está registrado."};
  if (state_.nombre && !state_.nombre->empty()) {
    co_return CheckVerdict{"ok", "Registrado a nombre de " + *state_.nombre + "."};
  }
  co_return CheckVerdict{"ok", "Equipo registrado."};
}

Task<CheckVerdict> AppController::checkVigencia(std::optional<std::string> token) {
  co_return registrationValidity(tokenExpiry(token), static_cast<double>(platform_.loop().nowMs()));
}

Task<CheckVerdict> AppController::checkServidor() {
  // Only reports: the token and the state stay as they are whatever the answer.
  nlohmann::json answer;
  std::optional<CheckVerdict> refused;
  try {
    answer = co_await api_->estado();
  } catch (const RedInactivaError& e) {
    refused = CheckVerdict{"fail", "Servicio no contratado. " + e.message()};
  } catch (const AuthError& e) {
    refused = CheckVerdict{"fail", e.message() + " Vuelve a registrar el equipo con tu código."};
  }
  if (refused) co_return *refused;

  const auto active = answer.is_object() ? answer.find("panicoActivo") : answer.end();
  if (active == answer.end() || active->is_null()) {
    co_return CheckVerdict{"ok", "Conectado y registro válido."};
  }
  std::string id = "?";
  if (active->is_object()) {
    if (auto it = active->find("id"); it != active->end()) {
      id = it->is_string() ? it->get<std::string>() : it->dump();
    }
  }
  co_return CheckVerdict{"warn", "Conectado. Hay un pánico activo en esta cuenta (n.º " + id +
                                     "); se cancela desde la bandeja."};
}

Task<std::string> AppController::routeText() {
  // Whatever the service answered, the way there is worth knowing: a proxy is the usual reason
  // why one computer of an organisation gets no answer where another does.
  std::optional<std::string> proxy;
  try {
    proxy = co_await platform_.connectionRoute(api_->baseUrl());
  } catch (...) {
    co_return "";
  }
  if (!proxy) co_return "";
  if (proxy->empty()) co_return " Conexión directa, sin proxy.";
  co_return " Conexión a través del proxy " + *proxy + ".";
}

Task<CheckVerdict> AppController::checkAtajo() {
  const std::string shortcut = state_.shortcut;
  const bool registered = co_await platform_.isShortcutRegistered(shortcut);
  if (registered) {
    co_return CheckVerdict{"ok", displayShortcut(shortcut) + " está activo."};
  }
  co_return CheckVerdict{"fail",
                         "El sistema no tiene registrado el atajo (otra aplicación puede estar "
                         "usándolo). Cámbialo arriba."};
}

Task<CheckVerdict> AppController::checkNotificaciones() {
  const bool granted = co_await platform_.notificationsGranted();
  if (granted) {
    co_return CheckVerdict{"ok", "Verás la confirmación al enviar el pánico."};
  }
  co_return CheckVerdict{"warn",
                         "Sin permiso: no verás la confirmación del pánico. Actívalas en la "
                         "configuración del sistema."};
}

Task<CheckVerdict> AppController::checkInicio() {
  const bool enabled = co_await platform_.autostartEnabled();
  if (enabled) {
    co_return CheckVerdict{"ok", "La app se abre al iniciar sesión."};
  }
  co_return CheckVerdict{"warn",
                         "No arranca con el sistema: tras reiniciar el equipo el atajo no "
                         "funcionará hasta abrir la app."};
}

Task<CheckVerdict> AppController::checkLocation() {
  const LocationPermissionState permission = co_await platform_.locationPermission();
  if (permission == "denied") {
    set([](AppState& s) { s.locationPermission = "denied"; });
    co_return CheckVerdict{"warn", "Bloqueada para esta aplicación. " + labels_.locationHelp +
                                       " El pánico se enviará igual, sin ubicación."};
  }
  const ProbeResult result =
      co_await probe_(permission == "prompt" ? PROMPT_PROBE_BUDGET_MS : CHECK_PROBE_BUDGET_MS);
  // A permission granted or refused during the probe shows at once.
  co_await refreshLocationPermission();

  const std::string secs = secondsOneDecimal(result.elapsedMs);
  if (result.ok) {
    if (result.elapsedMs > PANIC_LOCATION_BUDGET_MS) {
      co_return CheckVerdict{
          "warn", "Disponible, pero tardó " + secs + " s y el pánico solo espera " +
                      plainSeconds(PANIC_LOCATION_BUDGET_MS) +
                      " s: puede salir sin ubicación. Vuelve a probar; la segunda vez suele "
                      "responder más rápido."};
    }
    if (isGoodAccuracy(result.accuracyM)) {
      co_return CheckVerdict{"ok", "Disponible (respondió en " + secs + " s" +
                                       accuracyText(result.accuracyM) +
                                       "): el pánico se enviará con tu ubicación."};
    }
    co_return CheckVerdict{
        "warn", "Disponible, pero aproximada" + accuracyText(result.accuracyM) +
                    ": el equipo se ubica por Internet o Wi-Fi, no por GPS, y el operador verá "
                    "un punto que puede estar lejos del lugar real."};
  }
  const std::string reason = result.reason.value_or("unavailable");
  if (permission == "prompt" && reason != "denied") {
    co_return CheckVerdict{"warn",
                           "No se concedió el permiso. Vuelve a probar y elige \"Permitir\" para "
                           "que el pánico incluya tu ubicación."};
  }
  co_return CheckVerdict{
      "warn", "Sin ubicación tras " + secs + " s. " + locationReasonText(reason, labels_)};
}

}  // namespace orvalia
