#include "host/windows/EndRequest.h"

namespace orvalia::host {

std::string EndRequest::sessionEndCause(LPARAM flags) {
  const auto bits = static_cast<ULONG_PTR>(flags);
  if ((bits & ENDSESSION_CLOSEAPP) != 0) return "Windows closes the program (ENDSESSION_CLOSEAPP)";
  if ((bits & ENDSESSION_LOGOFF) != 0) return "the session ends (log-off)";
  return "the session ends (shut-down or restart)";
}

bool EndRequest::answer(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) const {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Nothing to save first and nothing to ask: the session may always end.
      result = TRUE;
      return true;
    case WM_ENDSESSION:
      // wParam FALSE: the end was called off, by another program or the user.
      if (wParam != FALSE && handler_) handler_(sessionEndCause(lParam));
      result = 0;
      return true;
    case WM_CLOSE:
      if (handler_) handler_("a close message (WM_CLOSE)");
      result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace orvalia::host
