#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/ApiClient.h"
#include "core/async/Task.h"
#include "core/controller/AppState.h"
#include "core/location/LocationProbe.h"
#include "core/panic/PanicOutcome.h"
#include "core/panic/PanicService.h"
#include "core/platform/Platform.h"
#include "core/shortcut/PlatformLabels.h"
#include "core/shortcut/ShortcutBinding.h"
#include "core/validity/CheckVerdict.h"
#include "core/verification/CheckResult.h"
#include "core/verification/DeviceVerification.h"

namespace orvalia {

// What the controller is built from; absent collaborators are built from the platform.
struct AppControllerDeps {
  explicit AppControllerDeps(Platform& p) : platform(p) {}

  Platform& platform;                   // required; must outlive the controller
  std::shared_ptr<ApiClient> api;       // default: tokenGet + fetch of the platform
  std::shared_ptr<PanicService> panic;  // default: service defaults, see the constructor
  ProbeFunction probe;                  // default: a LocationProbe run on the platform's service
};

// Holds the program's state and answers every stimulus: start, shortcut, tray, views, timer.
// Its coroutines refer to this object: it must outlive every task it started (the host keeps it
// for the life of the process). Subscriptions, the shortcut and the periodic timer are never
// removed.
class AppController {
 public:
  using Listener = std::function<void(const AppState&)>;

  static constexpr std::int64_t REGISTRATION_CHECK_INTERVAL_MS = 1800000;
  static constexpr const char* SOS_NOT_SENT_TEXT =
      "Tu servicio no está activo. No se envió ninguna alerta. Si estás en peligro, llama al 911.";

  // Reads the settings record once; nothing else happens until init.
  explicit AppController(AppControllerDeps deps);
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  const AppState& state() const { return state_; }
  const PlatformLabels& labels() const { return labels_; }
  std::optional<std::int64_t> lastPanicoId() const { return lastPanicoId_; }

  // Adds a listener called synchronously on every change; answers an operation that removes it.
  std::function<void()> subscribe(Listener listener);
  // Replaces the state by a changed copy, then calls every listener in subscription order.
  void set(const std::function<void(AppState&)>& change);
  // Sets message to text and notifies (not waited, failure ignored).
  void report(std::string title, std::string text);

  // The start: subscriptions, token, shortcut, autostart, window, permission, periodic check.
  // Runs once; fails (skipping later steps) when a subscription, launchedHidden or showWindow
  // fails.
  Task<void> init();
  // Asks the service for the status; drops the registration when it is refused.
  Task<void> checkRegistration();
  // The subscriber's service is not active: forget the registration, keep the name stored.
  Task<void> handleRedInactive(std::string message, bool duringPanic);
  // Reads the location permission into the state (Unknown on failure).
  Task<void> refreshLocationPermission();
  // Makes the location service ask the user (a long probe), then reads the permission.
  Task<void> requestLocationPermission();
  // Reads the permission and asks the user when it is still Prompt.
  Task<void> ensureLocationPermission();
  // The register view's code: none on success, else the text to show. (`register` is reserved.)
  Task<std::optional<std::string>> registerDevice(std::string code);
  // The user forgets the registration; nothing changes when the token cannot be cleared.
  Task<void> forget();
  // One press of the shortcut.
  Task<PanicOutcome> handleTrigger();
  // Cancels the active panic (tray or main view).
  Task<CancelOutcome> cancelPanic();
  // The settings view's new shortcut: none on success, else the text to show.
  Task<std::optional<std::string>> setShortcut(std::string accelerator);
  // The registration at start; a failure opens the settings with the error and shows the window.
  Task<void> registerShortcut(std::string accelerator);
  // The service no longer accepts the token: forget it (stored record untouched).
  Task<void> expireRegistration();
  // The hint appended to "sent without a position", by the location permission.
  std::string locationHint() const;
  void openSettings();
  void closeSettings();
  // Stores shortcut, nombre and lastPanicoId; a failing store is logged.
  void persistSettings();
  // Remembers the last accepted panic (none: forgotten); stores only on change.
  void rememberPanico(std::optional<std::int64_t> panicoId);

  // The self-test on this controller's state; a location permission it reads changes the state.
  DeviceVerification& verification() { return verification_; }

 private:
  Task<bool> tokenIsStored();
  void notifyQuietly(std::string title, std::string text);
  Task<void> showWindowQuietly();
  Task<void> clearTokenQuietly();
  void armRegistrationTimer();

  Platform& platform_;
  PlatformLabels labels_;
  LocationProbe locationProbe_;
  ProbeFunction probe_;
  std::shared_ptr<ApiClient> api_;
  std::shared_ptr<PanicService> panic_;
  std::map<std::uint64_t, Listener> listeners_;  // by subscription order
  std::uint64_t nextListenerId_ = 1;
  bool initialized_ = false;
  std::optional<std::int64_t> lastPanicoId_;
  AppState state_;
  DeviceVerification verification_;  // after what it reads
  ShortcutBinding shortcut_;
};

}  // namespace orvalia
