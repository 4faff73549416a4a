// Test tool: waits until a visible top-level window whose title contains the given title shows
// a visible child control whose text (without '&' mnemonics) contains the given text, e.g. a
// wizard page's button. Wine draws child controls inside the top-level X window, so X11 tools
// cannot see them. Prints "found" and exits 0, or exits 1 at the timeout. Usage:
// orvalia-wait-control <window title> <control text> <timeout ms>.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  const wchar_t* title;
  const wchar_t* text;
  bool found = false;
};

std::wstring textOf(HWND window) {
  wchar_t buffer[512];
  const int length = GetWindowTextW(window, buffer, 512);
  std::wstring text;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] != L'&') text += buffer[i];
  }
  return text;
}

BOOL CALLBACK visitChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (IsWindowVisible(child) && textOf(child).find(search->text) != std::wstring::npos) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK visitTopLevel(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (IsWindowVisible(window) && textOf(window).find(search->title) != std::wstring::npos) {
    EnumChildWindows(window, visitChild, data);
  }
  return search->found ? FALSE : TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: orvalia-wait-control <window title> <control text> <ms>\n");
    return 2;
  }
  const ULONGLONG deadline = GetTickCount64() + std::wcstoul(argv[3], nullptr, 10);
  Search search{argv[1], argv[2]};
  while (true) {
    EnumWindows(visitTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      std::printf("found\n");
      return 0;
    }
    if (GetTickCount64() > deadline) return 1;
    Sleep(100);
  }
}
