#include "tests/fakes/windows/MessageOnlyWindow.h"

namespace orvalia::test {

MessageOnlyWindow::MessageOnlyWindow(int width, int height) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrvaliaTestParent";
  RegisterClassW(&windowClass);  // fails harmlessly once the class exists
  window_ = CreateWindowExW(0, windowClass.lpszClassName, L"main", WS_POPUP, 0, 0, width, height,
                            HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
}

MessageOnlyWindow::~MessageOnlyWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

}  // namespace orvalia::test
