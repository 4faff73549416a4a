#pragma once

#include <gio/gio.h>

#include <functional>

namespace orvalia::host {

// One running instance per session, through the application id's name on the session bus
// (GApplication). The first start runs the program; a later start hands its command line over and
// ends without a window or tray icon of its own, and the first one is told.
class SingleInstance {
 public:
  explicit SingleInstance(const char* appId);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Runs the main loop. In the first instance onFirstStart runs once: 0 keeps the program running
  // until quit(), anything else is the exit status at once; onSecondStart then runs for every later
  // start. A later start returns the first one's answer (0) as soon as it has handed over.
  int run(int argc, char** argv, std::function<int()> onFirstStart,
          std::function<void()> onSecondStart);
  // Ends run() in the first instance.
  void quit();

 private:
  static int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self);

  GApplication* app_ = nullptr;
  bool started_ = false;
  std::function<int()> onFirstStart_;
  std::function<void()> onSecondStart_;
};

}  // namespace orvalia::host
