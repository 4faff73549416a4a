#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/AssetServer.h"
#include "host/common/PageChannel.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// The window "main" with its web view: created hidden, hides on close, serves the embedded page
// from the app scheme, keeps navigation inside the app origin and grants the page's own location
// requests. It carries the page bridge's channel.
//
// It lives in the window process (WindowProcess), which exists only while someone may look at
// the page, and is started to show it: the web view is built with the window; on a show the window
// is mapped out of sight at once, so the page renders while it loads, and comes into view once the
// page has painted the state it was sent: it never comes up blank.
class MainWindow final : public WindowControl, public PageChannel {
 public:
  // A page that never reports painting (crashed, gave up reloading) does not keep the window away.
  static constexpr std::int64_t SHOW_AT_LATEST_MS = 3000;
  // Where the window waits for the page's first paint: far off every screen.
  static constexpr int STAGE_POSITION_PX = -20000;
  struct Options {
    bool developmentServer = false;  // load the page from the development server
    bool developerTools = false;
    std::string serviceOrigin;
    std::string dataDir;  // the web view's persistent data (local storage and the like)
    std::string cacheDir;
    std::string iconFile;  // window icon; empty for none
  };

  // What the window tells its owner.
  struct Listener {
    std::function<void(std::uint64_t page)> pageChanged;
    std::function<void(bool visible)> visibilityChanged;
    // The web process ended; the owner decides whether reload() follows.
    std::function<void(int reason)> webProcessEnded;
  };

  // Builds the (hidden) window and its web view, which starts loading the page; throws HostError
  // when either cannot be built.
  MainWindow(const AssetServer& assets, EventLoop& loop, Options options, Listener listener);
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

  // Runs the message as the one script call the page's bridge receives it by.
  void postMessage(const std::string& message) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;
  std::uint64_t pageId() const override { return pageId_; }
  void pageReady() override;
  // Loads the page again after its web process ended.
  void reload();

 private:
  static void serveAppScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);

  void requireWindow() const;
  void buildView();
  void stage();
  void awaitPaint();
  void putOnScreen();
  void newPage();
  void reportVisible(bool visible);

  const AssetServer& assets_;
  EventLoop& loop_;
  Options options_;
  std::string productionCsp_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  Listener listener_;
  std::uint64_t pageId_ = 1;
  bool pageIsReady_ = false;             // the loaded page has been sent the state
  bool showWanted_ = false;              // shown, or to be shown once the page has painted
  bool onScreen_ = false;                // in view (not only mapped out of sight)
  bool reportedVisible_ = false;         // what the listener was last told
  GCancellable* paintCancel_ = nullptr;  // while waiting for the page to paint
  bool focusWanted_ = false;             // give the focus once it is on screen
  TimerId showTimer_ = 0;
  std::function<void(const std::string&, const std::string&)> receiver_;
};

}  // namespace orvalia::host
