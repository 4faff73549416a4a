#pragma once

#include <windows.h>

#include <functional>

#include "core/async/EventLoop.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowLifetime.h"

namespace orvalia::host {

// The window's lifetime with a web view for its page: the web view is made in the hidden window,
// which is revealed once the page has been sent the state; a web view let go ends its browser
// processes. When the web view cannot be made the window shows the fallback instead.
class PageLifetime final : public WindowLifetime {
 public:
  struct Page {
    std::function<void()> create;   // starts making the web view; ends in ready() or failed()
    std::function<void()> release;  // lets the web view go, or drops one being made
    // Puts the notice that the page cannot be shown in the window; called once at most.
    std::function<void(HRESULT)> showFallback;
  };

  PageLifetime(WindowControl& window, EventLoop& loop, Page page);

  // The page has been sent the state.
  void ready() { readyToShow(); }
  // The web view cannot be made; error says why.
  void failed(HRESULT error);
  // The window became hidden, by hide() or by the user closing it.
  void hidden() { windowHidden(); }

 private:
  void makePage() override { page_.create(); }
  void releasePage(Release) override { page_.release(); }
  void stageWindow() override {}  // a web view paints in a hidden window too
  void showWindow() override { window_.show(); }
  void unminimizeWindow() override { window_.unminimize(); }
  void focusWindow() override { window_.setFocus(); }
  void hideWindow() override { window_.hide(); }
  bool windowVisible() const override { return window_.isVisible(); }

  WindowControl& window_;
  Page page_;
};

}  // namespace orvalia::host
