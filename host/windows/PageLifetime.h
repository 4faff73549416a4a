#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "core/async/EventLoop.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowPrestart.h"

namespace orvalia::host {

// The window "main" as the core drives it, with its page made only while it is wanted: the web
// view is made at the first show and the window revealed once the page has painted (never a blank
// frame); a window hidden for RELEASE_DELAY_MS lets the web view go (its browser processes end),
// and the next show makes it anew. prepare() makes the page ahead of a likely show, the window
// staying hidden; one not shown within its hold goes as after a hide. When the web view cannot be
// made the window shows the fallback instead. Loop thread only.
class PageLifetime final : public WindowControl, public WindowPrestart {
 public:
  static constexpr std::int64_t RELEASE_DELAY_MS = 60'000;

  struct Page {
    std::function<void()> create;   // starts making the web view; ends in painted() or failed()
    std::function<void()> release;  // lets the web view go, or drops one being made
    // Puts the notice that the page cannot be shown in the window; called once at most.
    std::function<void(HRESULT)> showFallback;
  };

  PageLifetime(WindowControl& window, EventLoop& loop, Page page);
  ~PageLifetime() override;
  PageLifetime(const PageLifetime&) = delete;
  PageLifetime& operator=(const PageLifetime&) = delete;

  // While the page is being made these are remembered and carried out when it has painted.
  void show() override;
  void unminimize() override;
  void setFocus() override;
  void hide() override;
  bool isVisible() const override;

  // Starts making the web view in the hidden window unless it exists.
  void prepare(std::int64_t holdMs) override;
  void keepPrepared(std::int64_t holdMs) override;

  // The page finished its first load.
  void painted();
  // The web view cannot be made; error says why.
  void failed(HRESULT error);
  // The window became hidden, by hide() or by the user closing it.
  void hidden();

 private:
  enum class State { NONE, CREATING, READY, FALLBACK };

  void reveal();
  void disarmRelease();
  void releaseAfter(std::int64_t ms);

  WindowControl& window_;
  EventLoop& loop_;
  Page page_;
  State state_ = State::NONE;
  bool wantVisible_ = false;
  bool wantRestored_ = false;
  bool wantFocus_ = false;
  std::optional<TimerId> releaseTimer_;
  std::int64_t releaseAtMs_ = 0;
  bool prepared_ = false;  // made by prepare() and not shown since
};

}  // namespace orvalia::host
