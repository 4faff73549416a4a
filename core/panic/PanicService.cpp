#include "core/panic/PanicService.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/errors/Errors.h"
#include "core/panic/PanicId.h"

namespace orvalia {

namespace {

constexpr const char* UNKNOWN_ERROR_TEXT = "Error desconocido.";

// Clears the in-flight flag however the trigger ends, including when its frame is destroyed.
class InFlightReset {
 public:
  explicit InFlightReset(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
  InFlightReset(const InFlightReset&) = delete;
  InFlightReset& operator=(const InFlightReset&) = delete;
  ~InFlightReset() { *flag_ = false; }

 private:
  std::shared_ptr<bool> flag_;
};

// now - since < window, for any clock values (no overflow).
bool withinWindow(std::int64_t now, std::int64_t since, std::int64_t window) {
  if (now >= since) {
    const auto elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(since);
    return window > 0 && elapsed < static_cast<std::uint64_t>(window);
  }
  if (window >= 0) return true;  // the clock went back: a negative elapsed time
  const auto behind = static_cast<std::uint64_t>(since) - static_cast<std::uint64_t>(now);
  return behind > std::uint64_t{0} - static_cast<std::uint64_t>(window);
}

std::optional<std::int64_t> identifierMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto member = object.find(name);
  if (member == object.end()) return {};
  return panicIdFromJson(*member);
}

enum class Disposition { AUTH_EXPIRED, RED_INACTIVE, ALREADY_ACTIVE, RETRY, FAIL };

struct Verdict {
  Disposition disposition;
  std::string message;
};

// Which failures of a panic request are worth another attempt: no answer, or a server failure.
Verdict judge(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AuthError&) {
    return {Disposition::AUTH_EXPIRED, ""};
  } catch (const RedInactivaError& e) {
    return {Disposition::RED_INACTIVE, e.message()};
  } catch (const ApiError& e) {
    if (e.status() == 409) return {Disposition::ALREADY_ACTIVE, e.message()};
    return {e.status() >= 500 ? Disposition::RETRY : Disposition::FAIL, e.message()};
  } catch (const NetworkError& e) {
    return {Disposition::RETRY, e.message()};
  } catch (...) {
    return {Disposition::FAIL, PanicService::errorText(failure)};
  }
}

PanicOutcome outcome(PanicKind kind, std::optional<std::string> message = std::nullopt) {
  PanicOutcome result;
  result.kind = kind;
  result.message = std::move(message);
  return result;
}

CancelOutcome cancelOutcome(CancelKind kind, std::optional<std::string> message = std::nullopt,
                            std::optional<bool> cancelled = std::nullopt) {
  return CancelOutcome{kind, std::move(message), cancelled};
}

}  // namespace

PanicService::PanicService(EventLoop& loop, PanicDeps deps) : loop_(loop), deps_(std::move(deps)) {
  if (!deps_.api || !deps_.isRegistered || !deps_.getLocation) {
    throw std::invalid_argument("PanicService needs api, isRegistered and getLocation");
  }
  if (!deps_.sleep) {
    deps_.sleep = [loop = &loop_](std::int64_t ms) { return orvalia::sleep(*loop, ms); };
  }
  if (!deps_.now) deps_.now = [loop = &loop_] { return loop->nowMs(); };
}

Task<PanicOutcome> PanicService::trigger() {
  // Test and set with no wait in between: of two presses arriving together only one gets in.
  const std::int64_t now = deps_.now();
  const std::int64_t debounceMs = deps_.debounceMs.value_or(DEFAULT_DEBOUNCE_MS);
  if (*inFlight_ || (lastTriggerAt_ && withinWindow(now, *lastTriggerAt_, debounceMs))) {
    co_return outcome(PanicKind::Ignored);
  }
  *inFlight_ = true;
  lastTriggerAt_ = now;
  const InFlightReset reset(inFlight_);

  const int retries = deps_.retries.value_or(DEFAULT_RETRIES);
  const std::int64_t retryDelayMs = deps_.retryDelayMs.value_or(DEFAULT_RETRY_DELAY_MS);

  if (!co_await deps_.isRegistered()) co_return outcome(PanicKind::NotRegistered);

  std::optional<Coordinates> position;
  try {
    position = co_await deps_.getLocation();
  } catch (...) {
    position.reset();  // the panic goes without a position
  }

  for (int attempt = 0;; ++attempt) {
    std::optional<nlohmann::json> answer;
    std::exception_ptr failure;
    try {
      answer = co_await deps_.api->iniciarPanico(position);
    } catch (...) {
      failure = std::current_exception();
    }
    if (answer) {
      // The service accepted the panic even when its answer lacks a usable identifier.
      PanicOutcome sent = outcome(PanicKind::Sent);
      sent.panicoId = identifierMember(*answer, "panicoId");
      sent.withLocation = position.has_value();
      co_return sent;
    }

    Verdict verdict = judge(failure);
    switch (verdict.disposition) {
      case Disposition::AUTH_EXPIRED:
        co_return outcome(PanicKind::AuthExpired);
      case Disposition::RED_INACTIVE:
        co_return outcome(PanicKind::RedInactive, std::move(verdict.message));
      case Disposition::ALREADY_ACTIVE:
        co_return outcome(PanicKind::AlreadyActive, std::move(verdict.message));
      case Disposition::FAIL:
        co_return outcome(PanicKind::Failed, std::move(verdict.message));
      case Disposition::RETRY:
        break;
    }
    if (attempt >= retries) {
      co_return outcome(PanicKind::Failed, verdict.message + " No se pudo enviar el pánico.");
    }
    if (deps_.onProgress) {
      deps_.onProgress(verdict.message + " Reintentando (" + std::to_string(attempt + 1) + "/" +
                       std::to_string(retries) + ")…");
    }
    co_await deps_.sleep(retryDelayMs);
  }
}

Task<CancelOutcome> PanicService::cancel() {
  std::exception_ptr failure;
  try {
    const nlohmann::json answer = co_await deps_.api->estado();
    const auto active = answer.find("panicoActivo");
    if (active == answer.end() || active->is_null()) co_return cancelOutcome(CancelKind::None);
    const std::optional<std::int64_t> id = identifierMember(*active, "id");
    if (!id) throw std::runtime_error("active panic without a usable id");
    co_await deps_.api->cancelarPanico(*id);
    co_return cancelOutcome(CancelKind::Cancelled);
  } catch (...) {
    failure = std::current_exception();
  }

  std::optional<std::string> inactiveMessage;
  try {
    std::rethrow_exception(failure);
  } catch (const AuthError&) {
    co_return cancelOutcome(CancelKind::AuthExpired);
  } catch (const RedInactivaError& e) {
    inactiveMessage = e.message();
  } catch (...) {
    co_return cancelOutcome(CancelKind::Failed, errorText(failure));
  }
  CancelOutcome result = co_await cancelWithoutEstado(std::move(*inactiveMessage));
  co_return result;
}

Task<CancelOutcome> PanicService::cancelWithoutEstado(std::string message) {
  std::optional<std::int64_t> id;
  try {
    if (deps_.lastPanicoId) id = deps_.lastPanicoId();
  } catch (...) {
    id.reset();  // nothing remembered that can be used
  }
  if (!id) co_return cancelOutcome(CancelKind::RedInactive, std::move(message), false);

  bool cancelled = false;
  try {
    co_await deps_.api->cancelarPanico(*id);
    cancelled = true;
  } catch (...) {
    cancelled = false;  // the failure's own text is not shown
  }
  co_return cancelOutcome(CancelKind::RedInactive, std::move(message), cancelled);
}

std::string PanicService::errorText(const std::exception_ptr& failure) {
  if (!failure) return UNKNOWN_ERROR_TEXT;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e.message();
  } catch (...) {
    return UNKNOWN_ERROR_TEXT;
  }
}

}  // namespace orvalia
