#pragma once

#include <memory>
#include <string>

#include "host/common/HotkeyService.h"

namespace orvalia::host {

enum class HotkeyBackend { X11Grab, DesktopPortal };

// The session's values of XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY ("" when unset).
struct SessionKind {
  std::string sessionType;
  std::string waylandDisplay;
  std::string x11Display;
};

// The desktop portal on a Wayland session (an X11 grab there sees only keys typed into X11
// windows), the X11 grab everywhere else.
HotkeyBackend chooseHotkeyBackend(const SessionKind& session);

// The session of this process, from its environment.
SessionKind currentSession();

// The shortcut service chooseHotkeyBackend picks for this process's session.
std::unique_ptr<HotkeyService> makeHotkeyService();

}  // namespace orvalia::host
