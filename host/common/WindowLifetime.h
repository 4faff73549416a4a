#pragma once

#include <cstdint>
#include <optional>

#include "core/async/EventLoop.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowPrestart.h"

namespace orvalia::host {

// The window "main" with its page made only while someone may look at it: the page is made at a
// show, or ahead of a likely one (prepare()), and the window comes into view once the page can be
// shown (it has been sent the state), or SHOW_AT_LATEST_MS after the show at the latest. A window
// hidden for RELEASE_AFTER_HIDDEN_MS lets its page go, and so does a prepared one not shown within
// its hold; the next show makes it anew. A page that cannot be made leaves the window showing what
// the OS puts there instead, for good. Loop thread only.
//
// Each OS writes the hooks: how a page is made and let go, and the window's own steps.
class WindowLifetime : public WindowControl, public WindowPrestart {
 public:
  static constexpr std::int64_t RELEASE_AFTER_HIDDEN_MS = 60'000;
  // A page that never reports ready (crashed, gave up reloading) does not keep the window away.
  static constexpr std::int64_t SHOW_AT_LATEST_MS = 3000;

  ~WindowLifetime() override;
  WindowLifetime(const WindowLifetime&) = delete;
  WindowLifetime& operator=(const WindowLifetime&) = delete;

  // While the page is being made these are remembered and carried out once it can be shown.
  void show() final;
  void unminimize() final;
  void setFocus() final;
  void hide() final;
  bool isVisible() const final;

  void prepare(std::int64_t holdMs) final;
  void keepPrepared(std::int64_t holdMs) final;

 protected:
  // Why a page is let go.
  enum class Release { HIDDEN, PREPARED_NOT_SHOWN };

  explicit WindowLifetime(EventLoop& loop);

  // Starts making the page in the hidden window; ends in readyToShow() or pageFailed(), which may
  // come inside it. Throws HostError when it cannot start, leaving no page.
  virtual void makePage() = 0;
  // Lets the page go, or drops one being made.
  virtual void releasePage(Release why) = 0;
  // Has the hidden window with its page painting out of sight, on every prepare().
  virtual void stageWindow() = 0;
  // The window's own steps, as WindowControl's; each throws HostError when it fails.
  virtual void showWindow() = 0;
  virtual void unminimizeWindow() = 0;
  virtual void focusWindow() = 0;
  virtual void hideWindow() = 0;
  virtual bool windowVisible() const = 0;

  // What the hooks report.
  // The page has been sent the state: a show waiting for it goes on.
  void readyToShow();
  // The page cannot be made: the window shows without it from now on, at once when it is wanted.
  void pageFailed();
  bool hasFailed() const { return state_ == State::FAILED; }
  // The window came into view (mapped by a show).
  void windowShown();
  // The window became hidden, by hide() or by the user closing it.
  void windowHidden();
  // The page went away by itself (its process ended); the next show makes it anew.
  void pageGone();

 private:
  enum class State { NONE, MAKING, READY, FAILED };

  void reveal();
  void disarmRelease();
  void releaseAfter(std::int64_t ms);
  void disarmShowGuard();

  EventLoop& loop_;
  State state_ = State::NONE;
  bool wantVisible_ = false;
  bool wantRestored_ = false;
  bool wantFocus_ = false;
  bool prepared_ = false;  // made by prepare() and not shown since
  std::optional<TimerId> releaseTimer_;
  std::int64_t releaseAtMs_ = 0;  // when releaseTimer_ fires
  std::optional<TimerId> showGuard_;
};

}  // namespace orvalia::host
