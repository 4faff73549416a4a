#pragma once

#include <windows.h>

namespace orvalia::host {

// The tray menu (TRAY_ITEMS, top to bottom) as a Win32 popup menu whose commands map back to the
// item ids.
class TrayPopupMenu {
 public:
  // Builds the items in order; throws HostError when the menu or an item cannot be made.
  TrayPopupMenu();
  ~TrayPopupMenu();
  TrayPopupMenu(const TrayPopupMenu&) = delete;
  TrayPopupMenu& operator=(const TrayPopupMenu&) = delete;

  // The menu to hand to TrackPopupMenu.
  HMENU handle() const { return menu_; }
  // The item id of a command TrackPopupMenu answered; nullptr for 0 (dismissed) or a foreign one.
  const char* itemId(UINT command) const;

 private:
  HMENU menu_ = nullptr;
};

}  // namespace orvalia::host
