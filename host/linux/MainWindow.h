#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/HostConfig.h"
#include "host/common/WindowControl.h"
#include "host/linux/WebKitView.h"

namespace orvalia::host {

// The window "main": created hidden, hides on close. It comes on screen centred on the work area
// of the monitor under the pointer, 460 x 640 logical pixels where they fit and as large as fits
// otherwise (the page scrolls). The page inside it, with the bridge's
// channel, is the web view's (WebKitView).
//
// It lives in the window process (WindowProcess), which exists only while someone may look at
// the page, and is started to show it: the web view is built with the window; on a show the window
// is mapped out of sight at once, so the page renders while it loads, and comes into view once the
// page has painted the state it was sent (or WindowLifetime::SHOW_AT_LATEST_MS after the show, as
// every window waiting for its page): it never comes up blank.
class MainWindow final : public WindowControl {
 public:
  // Where the window waits for the page's first paint: far off every screen.
  static constexpr int STAGE_POSITION_PX = -20000;
  struct Options {
    std::string iconFile;  // window icon; empty for none
  };

  // What the window tells its owner.
  struct Listener {
    std::function<void(bool visible)> visibilityChanged;
  };

  // Builds the (hidden) window around view, which outlives it; throws HostError when it cannot be
  // built.
  MainWindow(WebKitView& view, EventLoop& loop, Options options, Listener listener);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show() override;
  // Maps the window out of sight, as a show does first, without showing it: the page renders and
  // a later show() finds it painted. Not reported as visible.
  void prepare();
  void unminimize() override;
  void setFocus() override;
  void hide() override;
  bool isVisible() const override;

  // The page has been sent the state: a show waiting for it goes on.
  void pageReady();

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

  void requireWindow() const;
  void pinSize(int width, int height);
  GdkPoint fitToWorkArea();
  void stage();
  void awaitPaint();
  void putOnScreen();
  void reportVisible(bool visible);

  WebKitView& view_;
  EventLoop& loop_;
  Options options_;
  GtkWidget* window_ = nullptr;
  Listener listener_;
  bool showWanted_ = false;       // shown, or to be shown once the page has painted
  bool onScreen_ = false;         // in view (not only mapped out of sight)
  bool reportedVisible_ = false;  // what the listener was last told
  bool focusWanted_ = false;      // give the focus once it is on screen
  TimerId showTimer_ = 0;
  int pinnedWidth_ = HostConfig::WINDOW_WIDTH_PX;  // the size the hints hold
  int pinnedHeight_ = HostConfig::WINDOW_HEIGHT_PX;
};

}  // namespace orvalia::host
