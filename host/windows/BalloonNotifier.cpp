#include "host/windows/BalloonNotifier.h"

#include "core/errors/Errors.h"

namespace orvalia::host {

Task<bool> BalloonNotifier::permitted() {
  return ready(tray_.present());
}

Task<bool> BalloonNotifier::requestPermission() {
  return permitted();
}

// The shell takes the balloon at once and never says whether it was seen, so this does not wait.
Task<void> BalloonNotifier::show(std::string title, std::string body) {
  try {
    tray_.showBalloon(title, body);
  } catch (const HostError& e) {
    return failed<void>(e);
  }
  return ready();
}

}  // namespace orvalia::host
