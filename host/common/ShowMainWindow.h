#pragma once

#include "host/common/WindowControl.h"

namespace orvalia::host {

// Shows, restores and focuses the window; a failing step is discarded and the next still tried.
void show_main_window(WindowControl& window);

}  // namespace orvalia::host
