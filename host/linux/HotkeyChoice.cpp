#include "host/linux/HotkeyChoice.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "host/linux/PortalHotkeys.h"
#include "host/linux/X11Hotkeys.h"

namespace orvalia::host {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

HotkeyBackend chooseHotkeyBackend(const SessionKind& session) {
  if (session.sessionType == "wayland") return HotkeyBackend::DesktopPortal;
  // A Wayland display with no X display next to it leaves an X11 grab nothing to grab on.
  if (!session.waylandDisplay.empty() && session.x11Display.empty()) {
    return HotkeyBackend::DesktopPortal;
  }
  return HotkeyBackend::X11Grab;
}

SessionKind currentSession() {
  return SessionKind{variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"),
                     variable("DISPLAY")};
}

std::unique_ptr<HotkeyService> makeHotkeyService() {
  if (chooseHotkeyBackend(currentSession()) == HotkeyBackend::DesktopPortal) {
    spdlog::info("Wayland session: the shortcut goes through the desktop portal");
    return std::make_unique<PortalHotkeys>();
  }
  return std::make_unique<X11Hotkeys>();
}

}  // namespace orvalia::host
