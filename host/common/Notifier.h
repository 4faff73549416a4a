#pragma once

#include <string>

#include "core/async/Task.h"

namespace orvalia::host {

// Desktop notifications; every answer comes back later so a slow notification server never
// holds the loop.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification server answers / notifications are permitted.
  virtual Task<bool> permitted() = 0;
  // Asks for the permission; true when granted.
  virtual Task<bool> requestPermission() = 0;
  // Shows one notification; fails with HostError when it cannot be shown.
  virtual Task<void> show(std::string title, std::string body) = 0;
};

}  // namespace orvalia::host
