#include "host/windows/WindowsErrorText.h"

#include <windows.h>

namespace orvalia::host {

std::string windowsErrorText(std::uint32_t code) {
  switch (code) {
    case 87:
      return "Windows ERROR_INVALID_PARAMETER";
    case 1004:
      return "Windows ERROR_INVALID_FLAGS";
    case 1168:
      return "Windows ERROR_NOT_FOUND";
    case 1312:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

std::string windowsError(std::string_view what, std::uint32_t code) {
  return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

std::string windowsError(std::string_view what) {
  return windowsError(what, GetLastError());
}

}  // namespace orvalia::host
