#include "host/windows/TrayPopupMenu.h"

#include <string>

#include "core/errors/Errors.h"
#include "host/common/TrayMenu.h"
#include "host/windows/Utf16.h"

namespace orvalia::host {

namespace {

// Command 0 means "dismissed" to TrackPopupMenu, so an item's command is its position + 1.
UINT commandOf(std::size_t position) {
  return static_cast<UINT>(position + 1);
}

}  // namespace

TrayPopupMenu::TrayPopupMenu() {
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) {
    throw HostError("the tray menu cannot be created (error " + std::to_string(GetLastError()) +
                    ")");
  }
  for (std::size_t i = 0; i < TRAY_ITEMS.size(); ++i) {
    const TrayItem& item = TRAY_ITEMS[i];
    BOOL added = FALSE;
    if (item.id == nullptr) {
      added = AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      const std::wstring text = widen(item.text);
      added = AppendMenuW(menu_, MF_STRING, commandOf(i), text.c_str());
    }
    if (!added) {
      const DWORD error = GetLastError();
      DestroyMenu(menu_);
      throw HostError("a tray menu item cannot be created (error " + std::to_string(error) + ")");
    }
  }
}

TrayPopupMenu::~TrayPopupMenu() {
  DestroyMenu(menu_);
}

const char* TrayPopupMenu::itemId(UINT command) const {
  if (command == 0 || command > TRAY_ITEMS.size()) return nullptr;
  return TRAY_ITEMS[command - 1].id;
}

}  // namespace orvalia::host
