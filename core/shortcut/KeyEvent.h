#pragma once

#include <string>

namespace orvalia {

// One key-down event as the page reports it (the web view's keyboard-event fields).
struct KeyEvent {
  std::string key;   // the value the layout produces: "p", "!", "Control", "Escape"
  std::string code;  // the physical key: "KeyP", "Digit1", "Numpad1", "F5"
  bool ctrlKey = false;
  bool altKey = false;
  bool shiftKey = false;
  bool metaKey = false;  // the Windows or Command key
};

}  // namespace orvalia
