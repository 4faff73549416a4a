#include "host/common/ShowMainWindow.h"

namespace orvalia::host {

void show_main_window(WindowControl& window) {
  try {
    window.show();
  } catch (...) {
  }
  try {
    window.unminimize();
  } catch (...) {
  }
  try {
    window.setFocus();
  } catch (...) {
  }
}

}  // namespace orvalia::host
