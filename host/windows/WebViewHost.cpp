#include "host/windows/WebViewHost.h"

#include <objbase.h>
#include <shlobj.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "host/common/HostConfig.h"
#include "host/windows/ComHandler.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowsOrigins.h"

namespace orvalia::host {

using Microsoft::WRL::ComPtr;
using namespace webview2;

namespace {
// A string the runtime allocated for the caller, read and freed.
class RuntimeString {
 public:
  RuntimeString() = default;
  ~RuntimeString() { CoTaskMemFree(text_); }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  LPWSTR* out() { return &text_; }
  std::string utf8() const { return text_ == nullptr ? std::string() : narrow(text_); }

 private:
  LPWSTR text_ = nullptr;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The asset path of a served address: what follows the origin, without query or fragment, with
// percent escapes decoded; nothing for a malformed escape.
std::optional<std::string> assetPath(const std::string& address) {
  std::string rest = address.substr(std::string(WindowsOrigins::APP_ORIGIN).size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hexDigit(rest[i + 1]);
    const int low = hexDigit(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (path.empty()) path = "/";
  return path;
}

ComPtr<IStream> memoryStream(const std::string& bytes) {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()))) return nullptr;
  ULONG written = 0;
  if (!bytes.empty() &&
      FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written))) {
    return nullptr;
  }
  const LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

template <class Interface, class Sender, class Args, class Fn>
ComPtr<Interface> handler(Fn fn) {
  ComPtr<Interface> made;
  made.Attach(ComHandler<Interface, Sender, Args>::make(std::move(fn)));
  return made;
}

// An event of the web view made in session: passed on while the session lives, dropped after.
template <class Interface, class Args, class Fn>
ComPtr<Interface> eventHandler(std::weak_ptr<const int> session, const char* event, Fn fn) {
  return handler<Interface, ICoreWebView2*, Args*>(
      [session = std::move(session), event, fn = std::move(fn)](ICoreWebView2*, Args* args) {
        if (session.expired()) {
          spdlog::info("web view: {} after release; dropped", event);
          return S_OK;
        }
        return args ? fn(args) : E_POINTER;
      });
}

// Runs in the page's main thread, so its answer comes only once the page answers again.
constexpr const wchar_t* PING_SCRIPT = L"0";
}  // namespace

WebViewHost::WebViewHost(WebView2Loader& loader, const AssetServer& assets, EventLoop& loop,
                         Options options, Events events)
    : loader_(loader),
      assets_(assets),
      loop_(loop),
      options_(std::move(options)),
      events_(std::move(events)),
      responseHeaders_(L"Content-Security-Policy: " +
                       widenLenient(HostConfig::productionCsp(options_.serviceOrigin))) {}

WebViewHost::~WebViewHost() {
  release();
}

std::wstring WebViewHost::defaultUserDataFolder() {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
  CoTaskMemFree(base);
  return folder + L"\\" + widenLenient(HostConfig::APP_ID) + L"\\WebView2";
}

void WebViewHost::create(HWND parent) {
  if (creating_ || webView_) return;
  parent_ = parent;
  creating_ = true;
  session_ = std::make_shared<const int>(0);
  const Session session = session_;
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                      ICoreWebView2Environment*>(
      [this, session](HRESULT result, ICoreWebView2Environment* environment) {
        if (session.expired()) {
          spdlog::info("web view: the runtime's environment arrived after release; dropped");
          return S_OK;
        }
        return environmentCreated(result, environment);
      });
  const HRESULT started = loader_.createEnvironment(options_.userDataFolder, done.Get());
  if (FAILED(started) && !session.expired()) fail(started);
}

HRESULT WebViewHost::environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
  if (SUCCEEDED(result) && environment == nullptr) result = E_POINTER;
  if (SUCCEEDED(result)) {
    result = environment->QueryInterface(
        ICoreWebView2Environment::INTERFACE_ID,
        reinterpret_cast<void**>(environment_.ReleaseAndGetAddressOf()));
  }
  if (SUCCEEDED(result)) {
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        ICoreWebView2Controller*>(
        [this, session = Session(session_)](HRESULT outcome, ICoreWebView2Controller* controller) {
          if (session.expired()) {
            spdlog::info("web view: the runtime's controller arrived after release; dropped");
            // Nobody wants this one any more; closing it lets its browser processes go.
            if (controller != nullptr) controller->Close();
            return S_OK;
          }
          return controllerCreated(outcome, controller);
        });
    result = environment_->CreateCoreWebView2Controller(parent_, done.Get());
  }
  if (FAILED(result)) fail(result);
  return S_OK;
}

HRESULT WebViewHost::controllerCreated(HRESULT result, ICoreWebView2Controller* controller) {
  if (SUCCEEDED(result) && controller == nullptr) result = E_POINTER;
  if (SUCCEEDED(result)) {
    controller_ = controller;
    result = attach(session_);
  }
  if (FAILED(result)) {
    fail(result);
    return S_OK;
  }
  creating_ = false;
  return S_OK;
}

HRESULT WebViewHost::attach(const Session& session) {
  HRESULT result = controller_->get_CoreWebView2(webView_.ReleaseAndGetAddressOf());
  if (SUCCEEDED(result) && webView_ == nullptr) result = E_POINTER;
  if (FAILED(result)) return result;

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webView_->get_Settings(settings.GetAddressOf())) && settings) {
    const BOOL developer = options_.developerFeatures ? TRUE : FALSE;
    settings->put_IsStatusBarEnabled(developer);
    settings->put_AreDevToolsEnabled(developer);
    settings->put_AreDefaultContextMenusEnabled(developer);
  }

  EventToken token{};
  HRESULT added[] = {
      webView_->add_WebResourceRequested(
          eventHandler<ICoreWebView2WebResourceRequestedEventHandler,
                       ICoreWebView2WebResourceRequestedEventArgs>(
              session, "a request", [this](auto* args) { return serve(args); })
              .Get(),
          &token),
      webView_->add_NavigationStarting(
          eventHandler<ICoreWebView2NavigationStartingEventHandler,
                       ICoreWebView2NavigationStartingEventArgs>(
              session, "a navigation", [this](auto* args) { return navigationStarting(args); })
              .Get(),
          &token),
      webView_->add_NewWindowRequested(eventHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                                    ICoreWebView2NewWindowRequestedEventArgs>(
                                           session, "a new window",
                                           // Handled without a new web view: no window opens.
                                           [](auto* args) { return args->put_Handled(TRUE); })
                                           .Get(),
                                       &token),
      webView_->add_PermissionRequested(
          eventHandler<ICoreWebView2PermissionRequestedEventHandler,
                       ICoreWebView2PermissionRequestedEventArgs>(
              session, "a permission request",
              [this](auto* args) { return permissionRequested(args); })
              .Get(),
          &token),
      webView_->add_WebMessageReceived(
          eventHandler<ICoreWebView2WebMessageReceivedEventHandler,
                       ICoreWebView2WebMessageReceivedEventArgs>(
              session, "a page message", [this](auto* args) { return messageReceived(args); })
              .Get(),
          &token),
      webView_->add_ProcessFailed(
          eventHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>(
              session, "a process failure", [this](auto* args) { return processFailed(args); })
              .Get(),
          &token),
      webView_->add_ContentLoading(
          eventHandler<ICoreWebView2ContentLoadingEventHandler,
                       ICoreWebView2ContentLoadingEventArgs>(
              session, "a new document", [this](auto*) { return contentLoading(); })
              .Get(),
          &token),
  };
  for (HRESULT each : added) {
    if (FAILED(each)) return each;
  }
  const std::wstring filter = widenLenient(std::string(WindowsOrigins::APP_ORIGIN) + "/*");
  result = webView_->AddWebResourceRequestedFilter(filter.c_str(), WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result)) return result;

  RECT bounds{};
  GetClientRect(parent_, &bounds);
  controller_->put_Bounds(bounds);
  controller_->put_IsVisible(TRUE);
  const std::string url =
      options_.developmentServer ? HostConfig::DEV_SERVER_URL : WindowsOrigins::startUrl();
  spdlog::info("loading the page from {}", url);
  return webView_->Navigate(widenLenient(url).c_str());
}

void WebViewHost::fail(HRESULT error) {
  spdlog::error("the web view cannot be made (0x{:08x})", static_cast<unsigned>(error));
  release();
  if (events_.failed) events_.failed(error);
}

void WebViewHost::release() {
  endWatch();
  pageGone("the web view is released");
  session_.reset();
  creating_ = false;
  if (controller_) controller_->Close();
  webView_.Reset();
  controller_.Reset();
  environment_.Reset();
  letGoOfRuntime();
}

// Asked outside the runtime's own calls (release() may run inside one of its completions), and
// only if no new web view is being made meanwhile.
void WebViewHost::letGoOfRuntime() {
  loop_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && !session_) loader_.released();
  });
}

void WebViewHost::resize(const RECT& bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void WebViewHost::focus() {
  if (controller_) controller_->MoveFocus(MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewHost::postMessage(const std::string& message) {
  if (webView_) webView_->PostWebMessageAsJson(widenLenient(message).c_str());
}

void WebViewHost::onMessage(std::function<void(const std::string&, const std::string&)> receiver) {
  receiver_ = std::move(receiver);
}

HRESULT WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  HRESULT result = args->get_Request(request.GetAddressOf());
  if (FAILED(result) || !request) return FAILED(result) ? result : E_POINTER;
  RuntimeString uri;
  result = request->get_Uri(uri.out());
  if (FAILED(result)) return result;
  const std::string address = uri.utf8();
  if (!WindowsOrigins::isServedAddress(address)) return S_OK;  // not ours: the engine's own fetch

  std::optional<ServedAsset> asset;
  if (auto path = assetPath(address)) {
    try {
      asset = assets_.serve(*path);
    } catch (const std::exception& e) {
      spdlog::error("serving {}: {}", *path, e.what());
    }
  }
  ComPtr<IStream> body = memoryStream(asset ? asset->body : std::string());
  if (!body) return E_OUTOFMEMORY;
  std::wstring headers = responseHeaders_;
  if (asset) headers += L"\r\nContent-Type: " + widenLenient(asset->contentType);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  result = environment_->CreateWebResourceResponse(body.Get(), asset ? 200 : 404,
                                                   asset ? L"OK" : L"Not Found", headers.c_str(),
                                                   response.GetAddressOf());
  if (FAILED(result)) return result;
  return args->put_Response(response.Get());
}

// The runtime's "content loading": a new document takes the place of the last one (never for a
// navigation within the same document).
HRESULT WebViewHost::contentLoading() {
  pageGone("a new document loads");
  return S_OK;
}

// The page loaded until now is gone: answers to what it asked go nowhere.
void WebViewHost::pageGone(const char* why) {
  ++page_;
  spdlog::debug("page {}: {}", page_, why);
}

void WebViewHost::pageReady() {
  if (events_.ready) events_.ready();
}

HRESULT WebViewHost::navigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  RuntimeString uri;
  const HRESULT result = args->get_Uri(uri.out());
  if (FAILED(result)) return args->put_Cancel(TRUE);
  const std::string address = uri.utf8();
  if (WindowsOrigins::is_allowed_navigation(address, options_.developmentServer)) return S_OK;
  spdlog::warn("navigation refused: {}", address);
  return args->put_Cancel(TRUE);
}

HRESULT WebViewHost::permissionRequested(ICoreWebView2PermissionRequestedEventArgs* args) {
  int kind = 0;
  HRESULT result = args->get_PermissionKind(&kind);
  if (FAILED(result)) return result;
  if (kind != PERMISSION_KIND_GEOLOCATION) return S_OK;
  RuntimeString uri;
  result = args->get_Uri(uri.out());
  if (FAILED(result)) return result;
  // Any other page is left to the web view's own handling.
  if (!WindowsOrigins::is_app_origin(uri.utf8())) return S_OK;
  return args->put_State(PERMISSION_STATE_ALLOW);
}

HRESULT WebViewHost::messageReceived(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the document the event names, never what the message claims.
  RuntimeString source;
  HRESULT result = args->get_Source(source.out());
  if (FAILED(result)) return result;
  answered("a message from the page");
  RuntimeString text;
  result = args->TryGetWebMessageAsString(text.out());
  if (FAILED(result)) {
    spdlog::warn("bridge: a page message that is not text; dropped");
    return S_OK;
  }
  if (receiver_) receiver_(text.utf8(), source.utf8());
  return S_OK;
}

HRESULT WebViewHost::processFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = 0;
  const HRESULT result = args->get_ProcessFailedKind(&kind);
  if (FAILED(result)) return result;
  if (kind == PROCESS_FAILED_RENDER_PROCESS_UNRESPONSIVE) {
    watchUnresponsive();
    return S_OK;
  }
  const bool browser = kind == PROCESS_FAILED_BROWSER_PROCESS_EXITED;
  if (!browser && kind != PROCESS_FAILED_RENDER_PROCESS_EXITED) {
    return S_OK;  // helper processes: the runtime starts them again by itself
  }
  endWatch();
  pageGone("its process ended");
  if (!browser) {
    reloadPage(kind);
    return S_OK;
  }
  if (!reloads_.tryReload(loop_.nowMs())) {
    spdlog::error("web-view process failed (kind {}) again; leaving the window blank", kind);
    return S_OK;
  }
  // With the browser process gone this web view is dead: make a new one, outside its own event.
  spdlog::warn("the web view's browser process ended; making the web view again");
  loop_.post([this, alive = std::weak_ptr<int>(alive_), parent = parent_] {
    if (alive.expired()) return;
    release();
    create(parent);
  });
  return S_OK;
}

// The first report starts the wait and asks the page for an answer; the runtime's repeats of the
// same hang change nothing.
void WebViewHost::watchUnresponsive() {
  if (unresponsiveTimer_ || !webView_) return;
  spdlog::warn("the page does not answer; it is reloaded unless it answers within {} s",
               UNRESPONSIVE_GRACE_MS / 1000);
  const std::uint64_t watch = ++watch_;
  const Session session = session_;
  unresponsiveTimer_ = loop_.after(UNRESPONSIVE_GRACE_MS, [this, session] {
    if (session.expired()) return;
    unresponsiveTimer_.reset();
    spdlog::warn("the page has not answered for {} s", UNRESPONSIVE_GRACE_MS / 1000);
    reloadPage(PROCESS_FAILED_RENDER_PROCESS_UNRESPONSIVE);
  });
  auto pong = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      [this, session, watch](HRESULT error, LPCWSTR) {
        if (!session.expired() && SUCCEEDED(error) && watch == watch_) answered("a script ran");
        return S_OK;
      });
  const HRESULT asked = webView_->ExecuteScript(PING_SCRIPT, pong.Get());
  if (FAILED(asked)) {
    spdlog::warn("cannot ask the page for an answer (0x{:08x})", static_cast<unsigned>(asked));
  }
}

void WebViewHost::answered(const char* how) {
  if (!unresponsiveTimer_) return;
  endWatch();
  spdlog::info("the page answers again ({}); kept", how);
}

void WebViewHost::endWatch() {
  if (unresponsiveTimer_) loop_.cancel(*unresponsiveTimer_);
  unresponsiveTimer_.reset();
  ++watch_;
}

void WebViewHost::reloadPage(int kind) {
  if (!reloads_.tryReload(loop_.nowMs())) {
    spdlog::error("web-view process failed (kind {}) again; leaving the window blank", kind);
    return;
  }
  spdlog::warn("the page's process failed (kind {}); reloading the page", kind);
  if (webView_) webView_->Reload();
}

}  // namespace orvalia::host
