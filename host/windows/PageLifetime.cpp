#include "host/windows/PageLifetime.h"

#include <utility>

namespace orvalia::host {

PageLifetime::PageLifetime(WindowControl& window, EventLoop& loop, Page page)
    : window_(window), loop_(loop), page_(std::move(page)) {}

PageLifetime::~PageLifetime() {
  disarmRelease();
}

void PageLifetime::show() {
  disarmRelease();
  prepared_ = false;
  switch (state_) {
    case State::NONE:
      wantVisible_ = true;
      state_ = State::CREATING;
      page_.create();  // may fail at once, and then has shown the fallback already
      return;
    case State::CREATING:
      wantVisible_ = true;
      return;
    case State::READY:
    case State::FALLBACK:
      window_.show();
      return;
  }
}

void PageLifetime::unminimize() {
  if (state_ == State::CREATING) {
    wantRestored_ = true;
    return;
  }
  window_.unminimize();
}

void PageLifetime::setFocus() {
  if (state_ == State::CREATING) {
    wantFocus_ = true;
    return;
  }
  window_.setFocus();
}

void PageLifetime::hide() {
  wantVisible_ = wantRestored_ = wantFocus_ = false;
  window_.hide();
  hidden();  // a window hidden already sends no notice
}

bool PageLifetime::isVisible() const {
  return window_.isVisible();
}

void PageLifetime::prepare(std::int64_t holdMs) {
  if (state_ == State::FALLBACK || window_.isVisible() || wantVisible_) return;
  prepared_ = true;
  if (state_ == State::NONE) {
    state_ = State::CREATING;
    page_.create();  // the window stays hidden: painted() only marks the page ready
    if (state_ == State::FALLBACK) return;
  }
  releaseAfter(holdMs);
}

void PageLifetime::keepPrepared(std::int64_t holdMs) {
  if (prepared_ && state_ != State::NONE && state_ != State::FALLBACK && !window_.isVisible() &&
      !wantVisible_) {
    releaseAfter(holdMs);
  }
}

void PageLifetime::painted() {
  if (state_ != State::CREATING) return;
  state_ = State::READY;
  reveal();
}

void PageLifetime::failed(HRESULT error) {
  if (state_ == State::FALLBACK) return;
  state_ = State::FALLBACK;
  page_.showFallback(error);
  // Shown at once when asked for: there is no page to wait for.
  if (wantVisible_) reveal();
}

void PageLifetime::hidden() {
  if (state_ == State::NONE || state_ == State::FALLBACK || releaseTimer_) return;
  releaseAfter(RELEASE_DELAY_MS);
}

// Never earlier than an armed release: a hide's minute is not cut short by a prepare's hold.
void PageLifetime::releaseAfter(std::int64_t ms) {
  const std::int64_t at = loop_.nowMs() + ms;
  if (releaseTimer_ && at <= releaseAtMs_) return;
  disarmRelease();
  releaseAtMs_ = at;
  releaseTimer_ = loop_.after(ms, [this] {
    releaseTimer_.reset();
    if (window_.isVisible() || wantVisible_) return;
    page_.release();
    state_ = State::NONE;
    prepared_ = false;
  });
}

// The steps asked for while the page was being made, in the order the core asks for them; each
// one's failure leaves the next to try.
void PageLifetime::reveal() {
  const bool restore = std::exchange(wantRestored_, false);
  const bool focus = std::exchange(wantFocus_, false);
  if (!std::exchange(wantVisible_, false)) return;
  try {
    window_.show();
  } catch (...) {
  }
  try {
    if (restore) window_.unminimize();
  } catch (...) {
  }
  try {
    if (focus) window_.setFocus();
  } catch (...) {
  }
}

void PageLifetime::disarmRelease() {
  if (releaseTimer_) loop_.cancel(*releaseTimer_);
  releaseTimer_.reset();
}

}  // namespace orvalia::host
