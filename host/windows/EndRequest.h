#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace orvalia::host {

// Windows asks the program to end through any of its top-level windows: the end of the session
// (log-off, shut-down, an update's Restart Manager, each a WM_QUERYENDSESSION then a WM_ENDSESSION)
// and a polite close (WM_CLOSE, as taskkill without /F sends it). Either must end the program as
// "Salir" does; a window left to DefWindowProc would be destroyed and leave the tray without its
// window.
class EndRequest {
 public:
  // Called with the cause, in words for the log; must leave the program ending, the tray icon
  // removed, before it returns: after WM_ENDSESSION Windows may end the process at any moment.
  using Handler = std::function<void(const std::string& cause)>;

  void setHandler(Handler handler) { handler_ = std::move(handler); }

  // Answers message when it is one of those requests: true, with *result set. Without a handler
  // a close is still kept from destroying the window.
  bool answer(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) const;

  // The cause logged for a WM_ENDSESSION with these flags (ENDSESSION_CLOSEAPP, _LOGOFF, …).
  static std::string sessionEndCause(LPARAM flags);

 private:
  Handler handler_;
};

}  // namespace orvalia::host
