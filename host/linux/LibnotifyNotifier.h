#pragma once

#include <string>

#include "host/common/Notifier.h"

namespace orvalia::host {

// Desktop notifications through the session's notification server (libnotify). The desktop has
// no per-program permission: notifications are permitted when a server answers.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string appName);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  bool permitted() override;
  // There is nobody to ask: the server is asked again whether it answers.
  bool requestPermission() override;
  void show(const std::string& title, const std::string& body) override;

 private:
  std::string appName_;
  bool noServerLogged_ = false;
};

}  // namespace orvalia::host
