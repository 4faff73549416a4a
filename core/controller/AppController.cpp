#include "core/controller/AppController.h"

#include <exception>
#include <utility>

#include "core/api/BearerToken.h"
#include "core/api/UnicodeTrim.h"
#include "core/controller/TimeText.h"
#include "core/errors/Errors.h"
#include "core/panic/PanicId.h"
#include "core/shortcut/ShortcutModel.h"

namespace orvalia {

namespace {

constexpr const char* REGISTER_FAILED_TEXT = "No se pudo registrar el equipo.";
constexpr const char* TOKEN_NOT_STORED_TEXT =
    "No se pudo guardar el registro en este equipo. Inténtalo de nuevo.";
constexpr const char* REGISTRATION_INVALID_TEXT =
    "El registro de este equipo ya no es válido. Vuelve a registrarlo con tu código.";
constexpr const char* CANCELLED_TEXT = "Tu pánico activo fue cancelado.";

}  // namespace

AppController::AppController(AppControllerDeps deps)
    : platform_(deps.platform),
      labels_(labelsFor(platform_.os().empty() ? std::string("windows") : platform_.os())),
      locationProbe_(platform_.loop(), platform_.locationService()),
      probe_(std::move(deps.probe)),
      api_(deps.api ? std::move(deps.api)
                    : std::make_shared<ApiClient>([this] { return platform_.tokenGet(); },
                                                  [this](std::string url, HttpRequest request) {
                                                    return platform_.fetch(std::move(url),
                                                                           std::move(request));
                                                  },
                                                  platform_.console())),
      panic_(std::move(deps.panic)),
      verification_(VerificationDeps{
          platform_, *api_, labels_, [this](std::int64_t budgetMs) { return probe_(budgetMs); },
          [this] { return state_.nombre; }, [this] { return state_.shortcut; },
          [this](LocationPermissionState seen) {
            set([&](AppState& s) { s.locationPermission = seen; });
          },
          [this] { return refreshLocationPermission(); }}),
      shortcut_(platform_, [this] { (void)handleTrigger(); }) {
  if (!probe_) {
    probe_ = [this](std::int64_t budgetMs) { return locationProbe_.probe(budgetMs); };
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

Task<void> AppController::clearTokenQuietly() {
  try {
    co_await platform_.tokenClear();
  } catch (...) {
  }
}

Task<bool> AppController::tokenIsStored() {
  co_return (co_await platform_.tokenGet()).has_value();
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
  co_await clearTokenQuietly();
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
  co_await clearTokenQuietly();
  set([](AppState& s) {
    s.registered = false;
    s.nombre.reset();
  });
  report("Registro no válido", REGISTRATION_INVALID_TEXT);
  co_await showWindowQuietly();
}

// ---- location permission ----

Task<void> AppController::refreshLocationPermission() {
  LocationPermissionState permission = LocationPermissionState::Unknown;
  try {
    permission = co_await platform_.locationPermission();
  } catch (...) {
    permission = LocationPermissionState::Unknown;
  }
  set([&](AppState& s) { s.locationPermission = permission; });
}

Task<void> AppController::requestLocationPermission() {
  (void)co_await probe_(PROMPT_PROBE_BUDGET_MS);  // its request is what raises the question
  co_await refreshLocationPermission();
}

Task<void> AppController::ensureLocationPermission() {
  co_await refreshLocationPermission();
  if (state_.locationPermission == LocationPermissionState::Prompt)
    co_await requestLocationPermission();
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
    co_await clearTokenQuietly();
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

  switch (outcome.kind) {
    case PanicKind::Sent:
      rememberPanico(outcome.panicoId);
      report("Pánico enviado", outcome.withLocation.value_or(false)
                                   ? std::string("Tu aviso fue enviado con tu ubicación.")
                                   : "Tu aviso fue enviado (sin ubicación)." + locationHint());
      break;
    case PanicKind::RedInactive:
      co_await handleRedInactive(outcome.message.value_or(""), true);
      break;
    case PanicKind::AlreadyActive:
      report("Ya hay un pánico activo", outcome.message.value_or(""));
      break;
    case PanicKind::Failed:
      report("No se pudo enviar el pánico", outcome.message.value_or(""));
      break;
    case PanicKind::NotRegistered:
      report("Equipo sin registrar", "Registra este equipo antes de usar el botón de pánico.");
      co_await showWindowQuietly();
      break;
    case PanicKind::AuthExpired:
      co_await expireRegistration();
      break;
    case PanicKind::Ignored:
      break;
  }
  co_return outcome;
}

Task<CancelOutcome> AppController::cancelPanic() {
  CancelOutcome outcome = co_await panic_->cancel();
  switch (outcome.kind) {
    case CancelKind::Cancelled:
      rememberPanico(std::nullopt);
      report("Pánico cancelado", CANCELLED_TEXT);
      break;
    case CancelKind::None:
      rememberPanico(std::nullopt);
      report("Sin pánico activo", "No hay ningún pánico activo para cancelar.");
      break;
    case CancelKind::Failed:
      report("No se pudo cancelar", outcome.message.value_or(""));
      break;
    case CancelKind::AuthExpired:
      co_await expireRegistration();
      break;
    case CancelKind::RedInactive:
      if (outcome.cancelled.value_or(false)) report("Pánico cancelado", CANCELLED_TEXT);
      co_await handleRedInactive(outcome.message.value_or(""), false);
      break;
  }
  co_return outcome;
}

// ---- shortcut ----

Task<std::optional<std::string>> AppController::setShortcut(std::string accelerator) {
  if (!isValidShortcut(accelerator)) {
    co_return "El atajo debe incluir al menos un modificador (" + labels_.modifiers +
        ") y una tecla.";
  }
  if (shortcut_.active() == accelerator) co_return std::nullopt;
  auto error = co_await shortcut_.rebind(accelerator);
  if (error) co_return error;
  set([&](AppState& s) {
    s.shortcut = accelerator;
    s.shortcutError.reset();
  });
  persistSettings();
  co_return std::nullopt;
}

Task<void> AppController::registerShortcut(std::string accelerator) {
  auto error = co_await shortcut_.bind(accelerator);
  if (!error) co_return;
  set([&](AppState& s) {
    s.shortcutError = *error;
    s.view = "settings";
  });
  notifyQuietly("No se pudo registrar el atajo", *error);  // not a report: message is kept
  co_await showWindowQuietly();
}

std::string AppController::locationHint() const {
  if (state_.locationPermission == LocationPermissionState::Prompt) {
    return " Para incluirla en el próximo, abre la aplicación y pulsa \"Permitir ubicación\".";
  }
  if (state_.locationPermission == LocationPermissionState::Denied) {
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

}  // namespace orvalia
