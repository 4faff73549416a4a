#pragma once

namespace orvalia::host {

// The main window's operations; each throws HostError when it fails.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Makes the window visible.
  virtual void show() = 0;
  // Restores it from minimised.
  virtual void unminimize() = 0;
  // Gives it the keyboard focus.
  virtual void setFocus() = 0;
  // Hides it (close to tray).
  virtual void hide() = 0;
  // Whether it is visible now.
  virtual bool isVisible() const = 0;
};

}  // namespace orvalia::host
