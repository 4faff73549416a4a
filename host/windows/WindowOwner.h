#pragma once

#include <windows.h>

namespace orvalia::host {

// A window procedure's way to its object, the lpParam of CreateWindowExW: kept in GWLP_USERDATA
// from WM_NCCREATE on. Null for the messages before it and after forgetWindowOwner.
void* windowOwnerOf(HWND window, UINT message, LPARAM lParam);
// Drops the link (at WM_NCDESTROY), so no later message reaches an object that is gone.
void forgetWindowOwner(HWND window);

template <typename Owner>
Owner* windowOwner(HWND window, UINT message, LPARAM lParam) {
  return static_cast<Owner*>(windowOwnerOf(window, message, lParam));
}

}  // namespace orvalia::host
