#pragma once

#include <windows.h>

namespace orvalia::test {

// A message-only window to parent what a test creates: it has a client area of the given size
// and needs no display.
class MessageOnlyWindow {
 public:
  MessageOnlyWindow(int width, int height);
  ~MessageOnlyWindow();
  MessageOnlyWindow(const MessageOnlyWindow&) = delete;
  MessageOnlyWindow& operator=(const MessageOnlyWindow&) = delete;

  HWND handle() const { return window_; }

 private:
  HWND window_ = nullptr;
};

}  // namespace orvalia::test
