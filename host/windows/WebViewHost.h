#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/EventLoop.h"
#include "host/common/AssetServer.h"
#include "host/common/PageChannel.h"
#include "host/common/ReloadBudget.h"
#include "host/windows/WebView2Api.h"
#include "host/windows/WebView2Loader.h"

namespace orvalia::host {

// The web view of the window "main": made on demand inside a parent window and released when not
// needed (its browser processes end with it). It serves the embedded page under the application
// origin with the content policy, keeps navigation there, refuses new windows, grants the page's
// own location requests, reloads a crashed page within a budget, and carries the page bridge:
// host messages reach the page as web messages, and every document it loads (a reload, a page whose
// process ended, a web view made anew) is a new page.
// A page the runtime reports unresponsive is reloaded only if it has not answered within
// UNRESPONSIVE_GRACE_MS. Everything the runtime calls back reaches the host through a token that
// release() revokes, so a late completion or event is dropped, even after the host is gone.
// Everything runs on the thread of the parent's message loop.
class WebViewHost final : public PageChannel {
 public:
  // The runtime repeats its report every few seconds while a page hangs: a short hang (a slow
  // script, a busy computer) is waited out, and what the person was typing kept.
  static constexpr std::int64_t UNRESPONSIVE_GRACE_MS = 10'000;

  struct Options {
    std::string serviceOrigin;       // named by the content policy
    std::wstring userDataFolder;     // the page's persistent data (local storage and the like)
    bool developerFeatures = false;  // status bar, developer tools and default context menus
    bool developmentServer = false;  // the page comes from the development server
  };
  struct Events {
    std::function<void()> ready;  // the page loaded now has been sent the state (pageReady())
    // The web view cannot be made (no runtime, or it failed); the error. May run inside create().
    std::function<void(HRESULT)> failed;
  };

  WebViewHost(WebView2Loader& loader, const AssetServer& assets, EventLoop& loop, Options options,
              Events events);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Starts making the web view in parent, filling its client area; nothing when one exists or is
  // being made.
  void create(HWND parent);
  // Closes the web view and lets go of the runtime; a creation under way is dropped.
  void release();
  // Whether the web view exists (made and not released).
  bool exists() const { return webView_ != nullptr; }
  // Fits the web view to bounds in the parent's client coordinates (size or DPI change).
  void resize(const RECT& bounds);
  // Gives the page the keyboard focus.
  void focus();

  // Posts the message as a JSON web message.
  void postMessage(const std::string& message) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;
  std::uint64_t pageId() const override { return page_; }
  void pageReady() override;

  // %LOCALAPPDATA%\<application id>\WebView2.
  static std::wstring defaultUserDataFolder();

 private:
  using Session = std::weak_ptr<const int>;

  HRESULT environmentCreated(HRESULT result, webview2::ICoreWebView2Environment* environment);
  HRESULT controllerCreated(HRESULT result, webview2::ICoreWebView2Controller* controller);
  HRESULT attach(const Session& session);
  void fail(HRESULT error);
  HRESULT serve(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT contentLoading();
  HRESULT navigationStarting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT permissionRequested(webview2::ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT messageReceived(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT processFailed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
  void watchUnresponsive();
  void answered(const char* how);
  void endWatch();
  void reloadPage(int kind);
  void letGoOfRuntime();
  void pageGone(const char* why);

  WebView2Loader& loader_;
  const AssetServer& assets_;
  EventLoop& loop_;
  Options options_;
  Events events_;
  std::wstring responseHeaders_;
  HWND parent_ = nullptr;
  bool creating_ = false;
  std::uint64_t page_ = 1;  // which document is loaded; see pageId()
  // Lives from create() to release(); the runtime's handlers hold only weak references to it.
  std::shared_ptr<const int> session_;
  std::optional<TimerId> unresponsiveTimer_;  // set while an unresponsive page is given time
  std::uint64_t watch_ = 0;                   // which wait an answer of the page belongs to
  Microsoft::WRL::ComPtr<webview2::ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<webview2::ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<webview2::ICoreWebView2> webView_;
  ReloadBudget reloads_;
  std::function<void(const std::string&, const std::string&)> receiver_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for work posted to the loop
};

}  // namespace orvalia::host
