#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/ApiClient.h"
#include "core/async/Task.h"
#include "core/location/LocationProbe.h"
#include "core/platform/Platform.h"
#include "core/shortcut/PlatformLabels.h"
#include "core/validity/CheckVerdict.h"
#include "core/verification/CheckResult.h"

namespace orvalia {

// The time budget in ms → the probe's result.
using ProbeFunction = std::function<Task<ProbeResult>(std::int64_t budgetMs)>;

// What the self-test reads and tells; every member required, all outliving the verification.
struct VerificationDeps {
  Platform& platform;
  ApiClient& api;
  const PlatformLabels& labels;
  ProbeFunction probe;
  std::function<std::optional<std::string>()> nombre;           // the registered subscriber's name
  std::function<std::string()> shortcut;                        // the chosen accelerator
  std::function<void(LocationPermissionState)> permissionSeen;  // a permission read on the way
  std::function<Task<void>()> refreshPermission;                // reads it into the state anew
};

// The device self-test: each check reports, none changes the registration or the token.
class DeviceVerification {
 public:
  explicit DeviceVerification(VerificationDeps deps);

  // The seven checks, in order; never fails.
  Task<std::vector<CheckResult>> verifyDevice();
  // The location check alone as a self-test line; never fails.
  Task<CheckResult> testLocation();
  // The location verdict. Fails only when the permission read fails.
  Task<CheckVerdict> checkLocation();

 private:
  Task<CheckResult> guarded(std::string id, std::string label, Task<CheckVerdict> check);
  // " " and the sentence that names the proxy to the service or says there is none; "" when the
  // platform cannot tell.
  Task<std::string> routeText();
  Task<CheckVerdict> checkRegistro(std::optional<std::string> token);
  Task<CheckVerdict> checkVigencia(std::optional<std::string> token);
  Task<CheckVerdict> checkServidor();
  Task<CheckVerdict> checkAtajo();
  Task<CheckVerdict> checkNotificaciones();
  Task<CheckVerdict> checkInicio();

  VerificationDeps deps_;
};

}  // namespace orvalia
