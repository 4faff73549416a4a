#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/api/ApiClient.h"
#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "core/location/Coordinates.h"
#include "core/panic/PanicOutcome.h"

namespace orvalia {

// Collaborators and settings of a PanicService; a setting is taken only when present (0 is a
// value).
struct PanicDeps {
  std::shared_ptr<ApiClient> api;                                 // required
  std::function<Task<bool>()> isRegistered;                       // required
  std::function<Task<std::optional<Coordinates>>()> getLocation;  // required
  std::function<std::optional<std::int64_t>()> lastPanicoId;      // optional
  std::function<void(std::string)> onProgress;                    // optional
  std::function<Task<void>(std::int64_t)> sleep;                  // default: a loop timer
  std::function<std::int64_t()> now;                              // default: the loop's clock
  std::optional<int> retries;                                     // default 3
  std::optional<std::int64_t> retryDelayMs;                       // default 5000
  std::optional<std::int64_t> debounceMs;                         // default 2000
};

// Sends and cancels panics, guarding against repeated presses and retrying transient failures.
class PanicService {
 public:
  static constexpr int DEFAULT_RETRIES = 3;
  static constexpr std::int64_t DEFAULT_RETRY_DELAY_MS = 5000;
  static constexpr std::int64_t DEFAULT_DEBOUNCE_MS = 2000;

  PanicService(EventLoop& loop, PanicDeps deps);

  // One press of the shortcut; fails only when isRegistered, onProgress or sleep fails.
  Task<PanicOutcome> trigger();
  // Finds the active panic and cancels it; never fails.
  Task<CancelOutcome> cancel();
  // RedInactive with that message, cancelling the remembered panic when there is one.
  Task<CancelOutcome> cancelWithoutEstado(std::string message);

  // The failure's message when it is an orvalia::Error, else "Error desconocido.".
  static std::string errorText(const std::exception_ptr& failure);

 private:
  EventLoop& loop_;
  PanicDeps deps_;
  // Shared with the running trigger, which clears it even when its frame outlives the service.
  std::shared_ptr<bool> inFlight_ = std::make_shared<bool>(false);
  std::optional<std::int64_t> lastTriggerAt_;  // none: minus infinity
};

}  // namespace orvalia
