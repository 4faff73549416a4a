#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvalia::host {

// One end of the stream socket between the program and its window process: JSON objects, one a
// line, read on the GLib main loop of the thread that creates it. Writes block until written.
class WindowLink {
 public:
  // Takes fd; onMessage gets each object, onClosed runs once when the other end is gone (not on
  // close()).
  WindowLink(int fd, std::function<void(const nlohmann::json&)> onMessage,
             std::function<void()> onClosed);
  ~WindowLink();
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

  // Sends one object; false when the other end is gone.
  bool send(const nlohmann::json& message);
  // Closes the socket without calling onClosed.
  void close();

 private:
  static int onReadable(int fd, unsigned condition, void* self);
  void lost();

  int fd_;
  unsigned watch_ = 0;
  std::string pending_;
  std::function<void(const nlohmann::json&)> onMessage_;
  std::function<void()> onClosed_;
};

}  // namespace orvalia::host
