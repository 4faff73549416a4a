// GoogleTest first: Xlib defines None and Bool, names GoogleTest uses.
#include "tests/unit/host/HotkeyRig.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/common/Accelerator.h"
#include "host/linux/KeyNames.h"
#include "host/linux/X11Hotkeys.h"
#include "tests/fakes/posix/LoopPump.h"
#include "tests/unit/linux/PrivateSession.h"

namespace orvalia::host {
namespace {

int recordedError = 0;
int recordError(Display*, XErrorEvent* event) {
  if (recordedError == 0) recordedError = event->error_code;
  return 0;
}

// X11Hotkeys on the private X server, run by the GLib main context as the program runs it. The
// rig's own connection is the other program, and types through the XTEST extension.
class X11HotkeysRig final : public HotkeyRig {
 public:
  X11HotkeysRig() : display_((test::usePrivateXServer(), XOpenDisplay(nullptr))) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the private X display");
    hotkeys_.emplace();
  }
  ~X11HotkeysRig() override {
    hotkeys_.reset();
    XCloseDisplay(display_);
  }

  HotkeyService& hotkeys() override { return *hotkeys_; }
  bool settle(const std::function<bool()>& done, int limitMs) override {
    return test::pumpUntil(done, limitMs);
  }
  void type(const std::string& accelerator) override {
    std::vector<KeyCode> keys;
    const Accelerator parsed = parseAccelerator(accelerator);
    const std::pair<bool, KeySym> modifiers[] = {{parsed.control, XK_Control_L},
                                                 {parsed.alt, XK_Alt_L},
                                                 {parsed.shift, XK_Shift_L},
                                                 {parsed.super, XK_Super_L}};
    for (const auto& [held, sym] : modifiers) {
      if (held) keys.push_back(XKeysymToKeycode(display_, sym));
    }
    keys.push_back(XKeysymToKeycode(display_, static_cast<KeySym>(x11Keysym(parsed))));
    for (KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    }
    XSync(display_, False);
  }
  bool grabElsewhere(const std::string& accelerator) override {
    const Accelerator parsed = parseAccelerator(accelerator);
    const KeyCode key = XKeysymToKeycode(display_, static_cast<KeySym>(x11Keysym(parsed)));
    if (key == 0) throw std::runtime_error(parsed.key + " is not on the private server's keyboard");
    unsigned mask = 0;
    if (parsed.control) mask |= ControlMask;
    if (parsed.alt) mask |= Mod1Mask;
    if (parsed.shift) mask |= ShiftMask;
    if (parsed.super) mask |= Mod4Mask;
    XSync(display_, False);
    recordedError = 0;
    XErrorHandler previous = XSetErrorHandler(recordError);
    XGrabKey(display_, key, mask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (recordedError != 0) return false;
    grabbed_.emplace_back(key, mask);
    return true;
  }
  void releaseElsewhere() override {
    for (const auto& [key, mask] : grabbed_) {
      XUngrabKey(display_, key, mask, DefaultRootWindow(display_));
    }
    grabbed_.clear();
    XSync(display_, False);
  }
  bool reportsReleases() const override { return true; }

 private:
  Display* display_;
  std::optional<X11Hotkeys> hotkeys_;
  std::vector<std::pair<KeyCode, unsigned>> grabbed_;
};

INSTANTIATE_TEST_SUITE_P(X11Hotkeys, HotkeyServiceContract,
                         testing::Values(HotkeyRealisation{
                             "X11Hotkeys", [] { return std::make_unique<X11HotkeysRig>(); }}),
                         hotkeysName);

}  // namespace
}  // namespace orvalia::host
