#include "host/common/TrayMenu.h"

#include "host/common/ShowMainWindow.h"

namespace orvalia::host {

void TrayMenu::handle(const std::string& id) {
  if (id == "quit") {
    requestExit_(QUIT_EXIT_STATUS);
  } else if (id == "settings") {
    show_main_window(window_);
    events_.emit(HostEvents::OPEN_SETTINGS);
  } else if (id == "cancel_panic") {
    events_.emit(HostEvents::TRAY_CANCEL);
  }
}

}  // namespace orvalia::host
