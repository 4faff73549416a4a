#pragma once

namespace orvalia::host {

// Start at log-on with the argument "--hidden".
class AutostartService {
 public:
  virtual ~AutostartService() = default;
  // Creates or rewrites the start-at-login entry; throws HostError on failure.
  virtual void enable() = 0;
  // Whether the entry is present, active and names this executable.
  virtual bool isEnabled() const = 0;
};

}  // namespace orvalia::host
