#pragma once

#include <functional>
#include <string>

namespace orvalia::host {

// Tells when the computer has woken from sleep or its network has changed; each OS realises it on
// its own notifications.
class WakeSignals {
 public:
  using Handler = std::function<void(const std::string& what)>;

  virtual ~WakeSignals() = default;
  // Loop thread: handler is called on the loop thread for each such event while this object
  // lives; what names the event for the log. A later call replaces the handler.
  virtual void onWake(Handler handler) = 0;
};

}  // namespace orvalia::host
