#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/AssetServer.h"
#include "host/common/PageChannel.h"
#include "host/common/ReloadBudget.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// The window "main" with its web view: created hidden, hides on close, serves the embedded page
// from the app scheme, keeps navigation inside the app origin and grants the page's own location
// requests. It carries the page bridge's channel.
class MainWindow final : public WindowControl, public PageChannel {
 public:
  struct Options {
    bool developmentServer = false;  // load the page from the development server
    bool developerTools = false;
    std::string serviceOrigin;
    std::string dataDir;  // the web view's persistent data (local storage and the like)
    std::string cacheDir;
    std::string iconFile;  // window icon; empty for none
  };

  // Builds the window and starts loading the page; throws HostError when it cannot be built.
  MainWindow(GtkApplication* app, const AssetServer& assets, EventLoop& loop, Options options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show() override;
  void unminimize() override;
  void setFocus() override;
  void hide() override;
  bool isVisible() const override;

  void runScript(const std::string& script) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;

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

  void requireWindow() const;

  const AssetServer& assets_;
  EventLoop& loop_;
  Options options_;
  std::string productionCsp_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  ReloadBudget reloads_;
  std::function<void(const std::string&, const std::string&)> receiver_;
};

}  // namespace orvalia::host
