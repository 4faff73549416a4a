#include "host/common/WindowLifetime.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace orvalia::host {

WindowLifetime::WindowLifetime(EventLoop& loop) : loop_(loop) {}

WindowLifetime::~WindowLifetime() {
  disarmRelease();
  disarmShowGuard();
}

void WindowLifetime::show() {
  disarmRelease();
  prepared_ = false;
  switch (state_) {
    case State::NONE:
      wantVisible_ = true;
      state_ = State::MAKING;
      try {
        makePage();  // may end at once, and then has shown the window already
      } catch (...) {
        if (state_ == State::MAKING) state_ = State::NONE;
        wantVisible_ = false;
        throw;
      }
      break;
    case State::MAKING:
      wantVisible_ = true;
      break;
    case State::READY:
    case State::FAILED:
      showWindow();
      return;
  }
  if (state_ != State::MAKING || showGuard_) return;
  showGuard_ = loop_.after(SHOW_AT_LATEST_MS, [this] {
    showGuard_.reset();
    if (state_ != State::MAKING) return;
    spdlog::warn("the page did not report ready; showing the window anyway");
    state_ = State::READY;
    reveal();
  });
}

void WindowLifetime::unminimize() {
  if (state_ == State::MAKING) {
    wantRestored_ = true;
    return;
  }
  unminimizeWindow();
}

void WindowLifetime::setFocus() {
  if (state_ == State::MAKING) {
    wantFocus_ = true;
    return;
  }
  focusWindow();
}

void WindowLifetime::hide() {
  wantVisible_ = wantRestored_ = wantFocus_ = false;
  disarmShowGuard();
  hideWindow();
  windowHidden();  // a window hidden already sends no notice
}

bool WindowLifetime::isVisible() const {
  return windowVisible();
}

void WindowLifetime::prepare(std::int64_t holdMs) {
  if (state_ == State::FAILED || windowVisible() || wantVisible_) return;
  if (state_ == State::NONE) {
    state_ = State::MAKING;
    try {
      makePage();  // the window stays hidden: readyToShow() only marks the page ready
    } catch (...) {
      if (state_ == State::MAKING) state_ = State::NONE;
      throw;
    }
  }
  prepared_ = true;
  if (state_ == State::FAILED) return;
  stageWindow();
  releaseAfter(holdMs);
}

void WindowLifetime::keepPrepared(std::int64_t holdMs) {
  if (prepared_ && state_ != State::NONE && state_ != State::FAILED && !windowVisible() &&
      !wantVisible_) {
    releaseAfter(holdMs);
  }
}

void WindowLifetime::readyToShow() {
  if (state_ != State::MAKING) return;
  state_ = State::READY;
  disarmShowGuard();
  reveal();
}

void WindowLifetime::pageFailed() {
  if (state_ == State::FAILED) return;
  state_ = State::FAILED;
  disarmShowGuard();
  // Shown at once when asked for: there is no page to wait for.
  if (wantVisible_) reveal();
}

void WindowLifetime::windowShown() {
  disarmRelease();
  prepared_ = false;
}

void WindowLifetime::windowHidden() {
  if (state_ == State::NONE || state_ == State::FAILED || releaseTimer_) return;
  releaseAfter(RELEASE_AFTER_HIDDEN_MS);
}

void WindowLifetime::pageGone() {
  state_ = State::NONE;
  wantVisible_ = wantRestored_ = wantFocus_ = false;
  prepared_ = false;
  disarmRelease();
  disarmShowGuard();
}

// Never earlier than an armed release: a hide's minute is not cut short by a prepare's hold.
void WindowLifetime::releaseAfter(std::int64_t ms) {
  const std::int64_t at = loop_.nowMs() + ms;
  if (releaseTimer_ && at <= releaseAtMs_) return;
  disarmRelease();
  releaseAtMs_ = at;
  releaseTimer_ = loop_.after(ms, [this] {
    releaseTimer_.reset();
    if (windowVisible() || wantVisible_) return;
    const Release why = prepared_ ? Release::PREPARED_NOT_SHOWN : Release::HIDDEN;
    state_ = State::NONE;
    prepared_ = false;
    releasePage(why);
  });
}

// The steps asked for while the page was being made, in the order the core asks for them; each
// one's failure leaves the next to try.
void WindowLifetime::reveal() {
  const bool restore = std::exchange(wantRestored_, false);
  const bool focus = std::exchange(wantFocus_, false);
  if (!std::exchange(wantVisible_, false)) return;
  try {
    showWindow();
  } catch (...) {
  }
  try {
    if (restore) unminimizeWindow();
  } catch (...) {
  }
  try {
    if (focus) focusWindow();
  } catch (...) {
  }
}

void WindowLifetime::disarmRelease() {
  if (releaseTimer_) loop_.cancel(*releaseTimer_);
  releaseTimer_.reset();
}

void WindowLifetime::disarmShowGuard() {
  if (showGuard_) loop_.cancel(*showGuard_);
  showGuard_.reset();
}

}  // namespace orvalia::host
