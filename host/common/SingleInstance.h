#pragma once

#include <functional>

namespace orvalia::host {

// One running instance per session: the first start runs the program; a later start hands its
// command line over to it and ends without a window or tray icon of its own.
class SingleInstance {
 public:
  // What a later start returns once it has handed over.
  static constexpr int HAND_OVER_EXIT_STATUS = 0;

  virtual ~SingleInstance() = default;

  // First start: start() once (any status but 0 is returned at once), then the loop until quit(),
  // with onSecondStart on it for every later start. A later start: hands over and returns.
  virtual int run(std::function<int()> start, std::function<void()> onSecondStart) = 0;
  // On the first start's loop: run() returns status once the current work is done.
  virtual void quit(int status) = 0;
};

}  // namespace orvalia::host
