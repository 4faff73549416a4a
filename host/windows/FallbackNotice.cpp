#include "host/windows/FallbackNotice.h"

#include <cstdio>
#include <string>

#include "core/errors/Errors.h"
#include "host/windows/WindowDpi.h"
#include "host/windows/WindowOwner.h"

namespace orvalia::host {

namespace {

constexpr const wchar_t* DOWNLOAD_HINT =
    L"desde la página de descargas de Microsoft (busca «WebView2 Runtime»):\r\n"
    L"developer.microsoft.com/microsoft-edge/webview2";
constexpr const wchar_t* STILL_WORKING =
    L"El atajo de pánico y el icono de la bandeja siguen funcionando.";

// The loader's answers when there is no runtime, or no DLL of it where it is registered.
bool runtimeMissing(HRESULT error) {
  return error == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         error == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         error == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

std::wstring hex(HRESULT error) {
  wchar_t digits[16];
  std::swprintf(digits, 16, L"0x%08lX", static_cast<unsigned long>(error));
  return digits;
}

}  // namespace

std::wstring FallbackNotice::text(HRESULT error) {
  if (runtimeMissing(error)) {
    return std::wstring(L"No se pudo mostrar la ventana: falta Microsoft Edge WebView2 Runtime.") +
           L"\r\n\r\nInstálalo " + DOWNLOAD_HINT + L"\r\n\r\n" + STILL_WORKING;
  }
  return L"No se pudo mostrar la ventana: Microsoft Edge WebView2 Runtime no se pudo iniciar "
         L"(error " +
         hex(error) + L").\r\n\r\nReinstálalo " + DOWNLOAD_HINT + L"\r\n\r\n" + STILL_WORKING;
}

FallbackNotice::FallbackNotice(HWND parent, HRESULT error) : text_(text(error)) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &FallbackNotice::windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw HostError("cannot register the fallback notice's class");
  }
  RECT client{};
  GetClientRect(parent, &client);
  window_ = CreateWindowExW(0, WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                            client.bottom, parent, nullptr, instance, this);
  if (window_ == nullptr)
    throw HostError("cannot create the fallback notice (Windows error " +
                    std::to_string(GetLastError()) + ")");
  makeFont();
}

FallbackNotice::~FallbackNotice() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

void FallbackNotice::makeFont() {
  if (font_ != nullptr) DeleteObject(font_);
  const int dpi = static_cast<int>(WindowDpi::ofWindow(window_));
  font_ = CreateFontW(-MulDiv(FONT_SIZE_PT, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                      DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

void FallbackNotice::resize(const RECT& bounds) {
  SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  makeFont();  // the scale may have changed with the size
  InvalidateRect(window_, nullptr, TRUE);
}

void FallbackNotice::paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window_, &paint);
  RECT area{};
  GetClientRect(window_, &area);
  const int margin =
      MulDiv(MARGIN_PX, static_cast<int>(WindowDpi::ofWindow(window_)), USER_DEFAULT_SCREEN_DPI);
  InflateRect(&area, -margin, -margin);
  const HGDIOBJ previous =
      SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &area,
            DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, previous);
  EndPaint(window_, &paint);
}

LRESULT CALLBACK FallbackNotice::windowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* self = windowOwner<FallbackNotice>(window, message, lParam);
  if (self != nullptr && message == WM_PAINT) {
    self->window_ = window;
    self->paint();
    return 0;
  }
  if (self != nullptr && message == WM_NCDESTROY) {
    forgetWindowOwner(window);
    self->window_ = nullptr;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace orvalia::host
