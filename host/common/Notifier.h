#pragma once

#include <string>

namespace orvalia::host {

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification server answers / notifications are permitted.
  virtual bool permitted() = 0;
  // Asks for the permission; true when granted.
  virtual bool requestPermission() = 0;
  // Shows one notification; throws HostError on failure.
  virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace orvalia::host
