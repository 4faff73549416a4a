#include "host/windows/TrayPopupMenu.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalia::host {
namespace {

struct ShownItem {
  bool separator = false;
  std::wstring text;
  UINT command = 0;
  UINT state = 0;
};

ShownItem itemAt(HMENU menu, int position) {
  wchar_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
  info.dwTypeData = text;
  info.cch = static_cast<UINT>(std::size(text));
  EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info));
  return {(info.fType & MFT_SEPARATOR) != 0, text, info.wID, info.fState};
}

TEST(TrayPopupMenuTest, ShowsTheItemsInOrderAndMapsEachChoiceToItsId) {
  TrayPopupMenu popup;
  struct Expected {
    const wchar_t* text;  // nullptr: separator
    const char* id;
  };
  const Expected expected[] = {
      {L"Cancelar p\u00e1nico", "cancel_panic"},
      {L"Ajustes", "settings"},
      {nullptr, nullptr},
      {L"Salir", "quit"},
  };
  ASSERT_EQ(GetMenuItemCount(popup.handle()), static_cast<int>(std::size(expected)));
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    SCOPED_TRACE(i);
    const ShownItem item = itemAt(popup.handle(), i);
    if (expected[i].text == nullptr) {
      EXPECT_TRUE(item.separator);
      continue;
    }
    EXPECT_FALSE(item.separator);
    EXPECT_EQ(item.text, expected[i].text);
    EXPECT_EQ(item.state & (MFS_DISABLED | MFS_CHECKED), 0u);  // enabled, no check mark
    ASSERT_NE(item.command, 0u);                               // 0 is what a dismissed menu answers
    ASSERT_NE(popup.itemId(item.command), nullptr);
    EXPECT_STREQ(popup.itemId(item.command), expected[i].id);
  }
}

TEST(TrayPopupMenuTest, ADismissedMenuOrAForeignCommandChoosesNothing) {
  TrayPopupMenu popup;
  for (UINT command : {0u, 3u, 5u, 0xFFFFu}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(popup.itemId(command), nullptr);
  }
}

}  // namespace
}  // namespace orvalia::host
