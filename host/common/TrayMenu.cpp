#include "host/common/TrayMenu.h"

#include <spdlog/spdlog.h>

#include <exception>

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

void TrayMenu::opened() {
  // Only a head start: "Ajustes" takes the usual path when this fails.
  try {
    prestart_.prepare(PRESTART_HOLD_MS);
  } catch (const std::exception& e) {
    spdlog::warn("the window could not be prepared: {}", e.what());
  }
}

void TrayMenu::closed() {
  prestart_.keepPrepared(PRESTART_HOLD_MS);
}

void TrayMenu::activated() {
  show_main_window(window_);
}

}  // namespace orvalia::host
