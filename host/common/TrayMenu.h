#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/common/HostEvents.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowPrestart.h"

namespace orvalia::host {

// One entry of the tray menu; a separator has no id.
struct TrayItem {
  const char* id;
  const char* text;
};

// The tray menu, top to bottom; it never changes.
inline constexpr std::array<TrayItem, 4> TRAY_ITEMS = {{
    {"cancel_panic", "Cancelar pánico"},
    {"settings", "Ajustes"},
    {nullptr, nullptr},
    {"quit", "Salir"},
}};

inline constexpr const char* TRAY_TOOLTIP = "RED Orvalia";
inline constexpr int QUIT_EXIT_STATUS = 0;

// What choosing a tray item does, and what opening the menu does: the window's work starts then,
// so that "Ajustes" finds its page made.
class TrayMenu {
 public:
  using ExitRequest = std::function<void(int status)>;

  // How long the page made at the menu's opening waits for "Ajustes" after the menu closed (after
  // its opening when the tray host does not report the close).
  static constexpr std::int64_t PRESTART_HOLD_MS = 15000;

  TrayMenu(WindowControl& window, WindowPrestart& prestart, HostEvents& events,
           ExitRequest requestExit)
      : window_(window),
        prestart_(prestart),
        events_(events),
        requestExit_(std::move(requestExit)) {}

  // "quit" exits 0 at once; "settings" shows the window, then raises "open-settings";
  // "cancel_panic" raises "tray-cancel" and leaves the window alone; other ids do nothing.
  void handle(const std::string& id);
  // The menu is about to show: the window and its page are prepared, hidden.
  void opened();
  // The menu closed: what opened() prepared waits PRESTART_HOLD_MS more for "Ajustes".
  void closed();
  // A left click on a tray host that leaves the menu to the right button: the window is shown,
  // with the state of the panic and "Ajustes" (the menu cannot be opened from the icon's side).
  void activated();

 private:
  WindowControl& window_;
  WindowPrestart& prestart_;
  HostEvents& events_;
  ExitRequest requestExit_;
};

}  // namespace orvalia::host
