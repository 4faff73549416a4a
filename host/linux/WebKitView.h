#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "host/common/AssetServer.h"
#include "host/common/PageChannel.h"

namespace orvalia::host {

// The web view of the window "main": serves the embedded page from the app scheme, keeps
// navigation inside the app origin, grants the page's own location requests and carries the page
// bridge's channel. Every document it loads (a reload, a page whose web process ended) is a new
// page. The window packs its widget and waits through it for the page to paint.
class WebKitView final : public PageChannel {
 public:
  struct Options {
    bool developmentServer = false;  // load the page from the development server
    bool developerTools = false;
    std::string serviceOrigin;
    std::string dataDir;  // the web view's persistent data (local storage and the like)
    std::string cacheDir;
  };

  // What the web view tells its owner; each may be empty.
  struct Events {
    std::function<void(std::uint64_t page)> pageChanged;
    // The web process ended; the owner decides whether reload() follows.
    std::function<void(int reason)> webProcessEnded;
    // The loaded page has been sent the state (pageReady()).
    std::function<void()> ready;
  };

  // Builds the web view, which starts loading the page; throws HostError when it cannot be built.
  WebKitView(const AssetServer& assets, Options options, Events events);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  // The widget the window shows; the web view keeps its own reference to it.
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Whether the loaded page has been sent the state.
  bool isReady() const { return pageIsReady_; }
  // Calls painted once the page has rendered the state it was sent and that frame has gone to the
  // screen, or failed to answer; nothing new while a wait is under way.
  void awaitPaint(std::function<void()> painted);
  // Gives the page the keyboard focus.
  void focus();
  // Loads the page again after its web process ended.
  void reload();

  // Runs the message as the one script call the page's bridge receives it by.
  void postMessage(const std::string& message) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;
  std::uint64_t pageId() const override { return pageId_; }
  void pageReady() override;

 private:
  static void serveAppScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);

  void buildView();
  void newPage();

  const AssetServer& assets_;
  Options options_;
  std::string productionCsp_;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  Events events_;
  std::uint64_t pageId_ = 1;
  bool pageIsReady_ = false;             // the loaded page has been sent the state
  GCancellable* paintCancel_ = nullptr;  // while waiting for the page to paint
  std::function<void()> painted_;
  std::function<void(const std::string&, const std::string&)> receiver_;
};

}  // namespace orvalia::host
