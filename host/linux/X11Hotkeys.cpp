#include "host/linux/X11Hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/Accelerator.h"
#include "host/linux/KeyNames.h"

namespace orvalia::host {

namespace {

// Xlib reports protocol errors through one process-wide handler; while a trap is armed, errors of
// our connection are recorded instead of reaching the default handler (which ends the process).
struct ErrorTrap {
  Display* display = nullptr;
  int firstError = 0;
  XErrorHandler previous = nullptr;
};
ErrorTrap* activeTrap = nullptr;

int trapHandler(Display* display, XErrorEvent* event) {
  if (activeTrap != nullptr && display == activeTrap->display) {
    if (activeTrap->firstError == 0) activeTrap->firstError = event->error_code;
    return 0;
  }
  if (activeTrap != nullptr && activeTrap->previous != nullptr) {
    return activeTrap->previous(display, event);
  }
  return 0;
}

// Runs requests on the display and waits for the server's verdict; answers the first error code.
template <class F>
int withErrorTrap(Display* display, F&& requests) {
  ErrorTrap trap;
  trap.display = display;
  XSync(display, False);  // earlier requests' errors are not ours to catch
  activeTrap = &trap;
  trap.previous = XSetErrorHandler(trapHandler);
  requests();
  XSync(display, False);
  XSetErrorHandler(trap.previous);
  activeTrap = nullptr;
  return trap.firstError;
}

std::string describeXError(Display* display, int code) {
  std::array<char, 128> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace

struct X11Hotkeys::Impl {
  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
  };

  explicit Impl(X11Hotkeys& owner) : owner(owner) {}

  X11Hotkeys& owner;
  Display* display = nullptr;
  std::string unavailable;  // why there is no display
  guint watch = 0;
  guint drain = 0;
  unsigned numLockMask = Mod2Mask;
  unsigned altMask = Mod1Mask;
  unsigned superMask = Mod4Mask;
  std::map<std::string, Grab> grabs;  // by canonical name

  void readModifierMasks() {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
        if (code == 0) continue;
        KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        const unsigned mask = 1u << mod;
        if (sym == XK_Num_Lock) numLockMask = mask;
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && mod >= Mod1MapIndex) altMask = mask;
        if ((sym == XK_Super_L || sym == XK_Super_R) && mod >= Mod1MapIndex) superMask = mask;
      }
    }
    XFreeModifiermap(map);
  }

  unsigned maskOf(const Accelerator& acc) const {
    unsigned mask = 0;
    if (acc.control) mask |= ControlMask;
    if (acc.alt) mask |= altMask;
    if (acc.shift) mask |= ShiftMask;
    if (acc.super) mask |= superMask;
    return mask;
  }

  // The grab and its variants with Caps Lock and Num Lock on, which the server treats as
  // different combinations.
  std::vector<unsigned> variants(unsigned modifiers) const {
    return {modifiers, modifiers | LockMask, modifiers | numLockMask,
            modifiers | LockMask | numLockMask};
  }

  void ungrab(const Grab& grab) {
    Window root = DefaultRootWindow(display);
    withErrorTrap(display, [&] {
      for (unsigned m : variants(grab.modifiers)) XUngrabKey(display, grab.keycode, m, root);
    });
  }

  // Events read into Xlib's queue by XSync no longer make the socket readable; drain them soon.
  void scheduleDrain() {
    if (drain != 0) return;
    drain = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->drain = 0;
          self->processEvents();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void processEvents() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) handleKey(event.xkey);
    }
  }

  void handleKey(const XKeyEvent& key) {
    const unsigned relevant = ControlMask | ShiftMask | altMask | superMask;
    for (auto& [name, grab] : grabs) {
      if (grab.keycode != key.keycode) continue;
      if (key.type == KeyPress && (key.state & relevant) == grab.modifiers && !grab.down) {
        // X times are milliseconds of the server's monotonic clock, in 32 bits.
        const auto nowMs = static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
        spdlog::debug("shortcut: key press, {} ms after its X event (X time {})",
                      static_cast<std::uint32_t>(nowMs - static_cast<std::uint32_t>(key.time)),
                      key.time);
        grab.down = true;  // auto-repeat presses while held are not new transitions
        owner.deliver(name, HotkeyState::Pressed);
        return;
      }
      if (key.type == KeyRelease && grab.down) {
        grab.down = false;
        owner.deliver(name, HotkeyState::Released);
        return;
      }
    }
  }
};

X11Hotkeys::X11Hotkeys() : impl_(std::make_unique<Impl>(*this)) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    impl_->unavailable =
        "no X11 display (DISPLAY is not set): global shortcuts need an X server or XWayland";
    spdlog::warn("global shortcuts unavailable: {}", impl_->unavailable);
    return;
  }
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    impl_->unavailable = std::string("cannot open X11 display ") + name;
    spdlog::warn("global shortcuts unavailable: {}", impl_->unavailable);
    return;
  }
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl_->display, True, &supported);
  if (!supported) spdlog::info("X server without detectable auto-repeat");
  impl_->readModifierMasks();
  impl_->watch = g_unix_fd_add(
      ConnectionNumber(impl_->display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition condition, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
          spdlog::error("X11 connection of the shortcut service lost");
          impl->watch = 0;
          return G_SOURCE_REMOVE;
        }
        impl->processEvents();
        return G_SOURCE_CONTINUE;
      },
      impl_.get());
}

X11Hotkeys::~X11Hotkeys() {
  if (impl_->watch != 0) g_source_remove(impl_->watch);
  if (impl_->drain != 0) g_source_remove(impl_->drain);
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);  // releases every grab
}

void X11Hotkeys::grab(const Accelerator& parsed, const std::string& canonical,
                      const std::string& accelerator) {
  if (impl_->display == nullptr) throw HostError(impl_->unavailable);
  Display* display = impl_->display;
  const KeyCode keycode = XKeysymToKeycode(display, static_cast<KeySym>(x11Keysym(parsed)));
  if (keycode == 0) {
    throw HostError("key " + parsed.key + " is not on the current keyboard map");
  }
  Impl::Grab grab;
  grab.keycode = keycode;
  grab.modifiers = impl_->maskOf(parsed);
  Window root = DefaultRootWindow(display);
  const int error = withErrorTrap(display, [&] {
    for (unsigned m : impl_->variants(grab.modifiers)) {
      XGrabKey(display, keycode, m, root, False, GrabModeAsync, GrabModeAsync);
    }
  });
  impl_->scheduleDrain();
  if (error != 0) {
    impl_->ungrab(grab);  // the variants that did succeed
    if (error == BadAccess) {
      throw HostError("another program already holds the shortcut " + accelerator);
    }
    throw HostError("X server refused the shortcut " + accelerator + ": " +
                    describeXError(display, error));
  }
  impl_->grabs.emplace(canonical, grab);
}

void X11Hotkeys::release(const std::string& canonical) {
  auto it = impl_->grabs.find(canonical);
  if (it == impl_->grabs.end()) return;
  impl_->ungrab(it->second);
  impl_->grabs.erase(it);
  impl_->scheduleDrain();
}

}  // namespace orvalia::host
