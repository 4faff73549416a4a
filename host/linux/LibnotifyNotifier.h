#pragma once

#include <glib.h>

#include <string>

#include "core/async/EventLoop.h"
#include "host/common/Notifier.h"
#include "host/common/WorkerQueue.h"

namespace orvalia::host {

// Desktop notifications through the session's notification server (libnotify). The desktop has
// no per-program permission: notifications are permitted when a server answers. libnotify only
// has blocking calls (a hung server holds them up to the D-Bus timeout), so every one of them
// runs on the notifier's own worker thread.
class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(EventLoop& loop, std::string appName);
  ~LibnotifyNotifier() override = default;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  Task<bool> permitted() override;
  // There is nobody to ask: the server is asked again whether it answers.
  Task<bool> requestPermission() override;
  Task<void> show(std::string title, std::string body) override;

 private:
  // These run on the worker thread only.
  void start();
  void stop();
  bool serverAnswers();
  void showNow(const std::string& title, const std::string& body);
  void dispatchPending();

  std::string appName_;
  bool noServerLogged_ = false;            // worker thread only
  GMainContext* workerContext_ = nullptr;  // worker thread only
  WorkerQueue worker_;                     // last: joined before the members above go away
};

}  // namespace orvalia::host
