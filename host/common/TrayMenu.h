#pragma once

#include <array>
#include <functional>
#include <string>

#include "host/common/HostEvents.h"
#include "host/common/WindowControl.h"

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

// What choosing a tray item does.
class TrayMenu {
 public:
  using ExitRequest = std::function<void(int status)>;

  TrayMenu(WindowControl& window, HostEvents& events, ExitRequest requestExit)
      : window_(window), events_(events), requestExit_(std::move(requestExit)) {}

  // "quit" exits 0 at once; "settings" shows the window, then raises "open-settings";
  // "cancel_panic" raises "tray-cancel" and leaves the window alone; other ids do nothing.
  void handle(const std::string& id);

 private:
  WindowControl& window_;
  HostEvents& events_;
  ExitRequest requestExit_;
};

}  // namespace orvalia::host
