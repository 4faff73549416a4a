#include "host/linux/HotkeyChoice.h"

#include <gtest/gtest.h>

namespace orvalia::host {
namespace {

TEST(HotkeyChoiceTest, TheDesktopPortalOnWaylandTheX11GrabElsewhere) {
  struct Case {
    const char* what;
    SessionKind session;
    HotkeyBackend backend;
  };
  const Case cases[] = {
      {"Wayland session with XWayland",
       {"wayland", "wayland-0", ":0"},
       HotkeyBackend::DesktopPortal},
      {"Wayland session, variables only", {"wayland", "", ""}, HotkeyBackend::DesktopPortal},
      {"X11 session", {"x11", "", ":0"}, HotkeyBackend::X11Grab},
      {"nested Wayland display in an X11 session",
       {"x11", "wayland-1", ":0"},
       HotkeyBackend::X11Grab},
      {"no session type, Wayland only", {"", "wayland-0", ""}, HotkeyBackend::DesktopPortal},
      {"no session type, X display too", {"", "wayland-0", ":0"}, HotkeyBackend::X11Grab},
      {"tty session, Wayland only", {"tty", "wayland-0", ""}, HotkeyBackend::DesktopPortal},
      {"nothing set", {"", "", ""}, HotkeyBackend::X11Grab},  // the grab says why it cannot work
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseHotkeyBackend(c.session), c.backend);
  }
}

}  // namespace
}  // namespace orvalia::host
