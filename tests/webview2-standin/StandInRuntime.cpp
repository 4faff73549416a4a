// The stand-in runtime. Completions are queued and run by StandInRunPending(), as the real runtime
// runs them later from the message loop. When ORVALIA_STANDIN_LOG names a file, every call the
// host makes is appended to it as one line, and so is every load and unload of this DLL ("DllMain
// attach" / "DllMain detach"). Built with STANDIN_CAN_UNLOAD it exports DllCanUnloadNow, answering
// S_OK once nothing of it is referenced or queued.
//
// Loaded by the program itself, with no test calling the StandIn* exports, it plays the page from
// outside the process when ORVALIA_STANDIN_PAGE_SCRIPT names a file: completions run from the
// thread's message loop, a navigation loads its document, and each line appended to that file is
// posted, once a document has loaded, as a message of that document (a line is sent once, whatever
// reloads follow). Every message the host posts to the page is appended, one a line, to the file
// ORVALIA_STANDIN_PAGE_LOG names.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/windows/WebView2Api.h"

using namespace orvalia::host::webview2;

namespace {

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return value;
}

void appendLine(const wchar_t* fileVariable, const std::string& line) {
  const std::wstring path = variable(fileVariable);
  if (path.empty()) return;
  FILE* file = _wfopen(path.c_str(), L"ab");
  if (file == nullptr) return;
  std::fputs((line + "\n").c_str(), file);
  std::fclose(file);
}

void record(const std::string& line) {
  appendLine(L"ORVALIA_STANDIN_LOG", line);
}

// Played by a script rather than driven through the StandIn* exports.
bool scripted() {
  return !variable(L"ORVALIA_STANDIN_PAGE_SCRIPT").empty();
}

LPWSTR copyOut(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::atomic<int> liveObjects{0};
std::deque<std::function<void()>> pending;

void CALLBACK runPendingNow(HWND, UINT, UINT_PTR timer, DWORD);

// Queues a completion; a scripted runtime runs it from the message loop, as the real one does.
void later(std::function<void()> completion) {
  pending.push_back(std::move(completion));
  if (scripted()) SetTimer(nullptr, 0, 0, &runPendingNow);
}

// Written without the C runtime: DllMain runs under the loader's lock.
void recordFromDllMain(const char* line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ORVALIA_STANDIN_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  CloseHandle(file);
}

template <class Interface>
class Object : public Interface {
 public:
  Object() { ++liveObjects; }
  virtual ~Object() { --liveObjects; }
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::INTERFACE_ID)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

#define UNUSED(name)                   \
  HRESULT __stdcall name() override {  \
    record("unexpected call: " #name); \
    return E_NOTIMPL;                  \
  }

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  UNUSED(get_IsScriptEnabled)
  UNUSED(put_IsScriptEnabled)
  UNUSED(get_IsWebMessageEnabled)
  UNUSED(put_IsWebMessageEnabled)
  UNUSED(get_AreDefaultScriptDialogsEnabled)
  UNUSED(put_AreDefaultScriptDialogsEnabled)
  UNUSED(get_IsStatusBarEnabled)
  UNUSED(get_AreDevToolsEnabled)
  UNUSED(get_AreDefaultContextMenusEnabled)
  HRESULT __stdcall put_IsStatusBarEnabled(BOOL on) override {
    record("put_IsStatusBarEnabled " + std::to_string(on));
    return S_OK;
  }
  HRESULT __stdcall put_AreDevToolsEnabled(BOOL on) override {
    record("put_AreDevToolsEnabled " + std::to_string(on));
    return S_OK;
  }
  HRESULT __stdcall put_AreDefaultContextMenusEnabled(BOOL on) override {
    record("put_AreDefaultContextMenusEnabled " + std::to_string(on));
    return S_OK;
  }
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  std::wstring uri;
  HRESULT __stdcall get_Uri(LPWSTR* out) override {
    *out = copyOut(uri);
    return S_OK;
  }
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  Request* request = new Request;
  Response* response = nullptr;
  ~ResourceArgs() override {
    request->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT __stdcall get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  UNUSED(get_Response)
  HRESULT __stdcall put_Response(ICoreWebView2WebResourceResponse* given) override {
    if (response != nullptr) response->Release();
    response = static_cast<Response*>(given);
    response->AddRef();
    return S_OK;
  }
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  std::wstring source;
  std::wstring text;
  HRESULT __stdcall get_Source(LPWSTR* out) override {
    *out = copyOut(source);
    return S_OK;
  }
  UNUSED(get_WebMessageAsJson)
  HRESULT __stdcall TryGetWebMessageAsString(LPWSTR* out) override {
    *out = copyOut(text);
    return S_OK;
  }
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  std::wstring uri;
  int kind = 0;
  int state = PERMISSION_STATE_DEFAULT;
  HRESULT __stdcall get_Uri(LPWSTR* out) override {
    *out = copyOut(uri);
    return S_OK;
  }
  HRESULT __stdcall get_PermissionKind(int* out) override {
    *out = kind;
    return S_OK;
  }
  UNUSED(get_IsUserInitiated)
  UNUSED(get_State)
  HRESULT __stdcall put_State(int value) override {
    state = value;
    return S_OK;
  }
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT __stdcall get_Uri(LPWSTR* out) override {
    *out = copyOut(uri);
    return S_OK;
  }
  UNUSED(get_IsUserInitiated)
  UNUSED(get_IsRedirected)
  UNUSED(get_RequestHeaders)
  UNUSED(get_Cancel)
  HRESULT __stdcall put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
};

class ContentArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT __stdcall get_IsSuccess(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT __stdcall get_Uri(LPWSTR* out) override {
    *out = copyOut(uri);
    return S_OK;
  }
  UNUSED(put_NewWindow)
  UNUSED(get_NewWindow)
  HRESULT __stdcall put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

class FailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  int kind = 0;
  HRESULT __stdcall get_ProcessFailedKind(int* out) override {
    *out = kind;
    return S_OK;
  }
};

// Handlers the host added, one list per event; held until the web view is closed.
template <class Handler>
class HandlerList {
 public:
  HRESULT add(Handler* handler, EventToken* token, const char* name) {
    record(std::string("add_") + name);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->AddRef();
    handlers_.push_back(handler);
    *token = static_cast<EventToken>(handlers_.size());
    return S_OK;
  }
  template <class Args>
  void fire(ICoreWebView2* sender, Args* args) {
    auto copy = handlers_;
    for (Handler* h : copy) h->Invoke(sender, args);
  }
  void clear() {
    for (Handler* h : handlers_) h->Release();
    handlers_.clear();
  }
  ~HandlerList() { clear(); }

 private:
  std::vector<Handler*> handlers_;
};

class WebView;
WebView* currentView = nullptr;
bool pageLoaded = false;  // the current web view has a document (a scripted runtime only)
class Environment;
Environment* currentEnvironment = nullptr;

class WebView final : public Object<ICoreWebView2> {
 public:
  WebView() {
    currentView = this;
    pageLoaded = false;
  }
  void close() {
    closed = true;
    resources.clear();
    starting.clear();
    contents.clear();
    completed.clear();
    permissions.clear();
    failures.clear();
    messages.clear();
    newWindows.clear();
    dropScripts();
  }
  void dropScripts() {
    for (auto* h : scripts) h->Release();
    scripts.clear();
  }
  ~WebView() override {
    dropScripts();
    if (currentView == this) currentView = nullptr;
  }

  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resources;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> starting;
  HandlerList<ICoreWebView2ContentLoadingEventHandler> contents;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> completed;
  HandlerList<ICoreWebView2PermissionRequestedEventHandler> permissions;
  HandlerList<ICoreWebView2ProcessFailedEventHandler> failures;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> messages;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> newWindows;
  std::vector<std::wstring> filters;
  // Scripts the page has not run yet: it runs them when it answers again.
  std::vector<ICoreWebView2ExecuteScriptCompletedHandler*> scripts;
  std::wstring source = L"about:blank";
  bool closed = false;

  HRESULT __stdcall get_Settings(ICoreWebView2Settings** out) override {
    *out = new Settings;
    return S_OK;
  }
  HRESULT __stdcall get_Source(LPWSTR* out) override {
    *out = copyOut(source);
    return S_OK;
  }
  HRESULT __stdcall Navigate(LPCWSTR uri) override;
  UNUSED(NavigateToString)
  HRESULT __stdcall add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                           EventToken* t) override {
    return starting.add(h, t, "NavigationStarting");
  }
  UNUSED(remove_NavigationStarting)
  HRESULT __stdcall add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                       EventToken* t) override {
    return contents.add(h, t, "ContentLoading");
  }
  UNUSED(remove_ContentLoading)
  UNUSED(add_SourceChanged)
  UNUSED(remove_SourceChanged)
  UNUSED(add_HistoryChanged)
  UNUSED(remove_HistoryChanged)
  HRESULT __stdcall add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                            EventToken* t) override {
    return completed.add(h, t, "NavigationCompleted");
  }
  UNUSED(remove_NavigationCompleted)
  UNUSED(add_FrameNavigationStarting)
  UNUSED(remove_FrameNavigationStarting)
  UNUSED(add_FrameNavigationCompleted)
  UNUSED(remove_FrameNavigationCompleted)
  UNUSED(add_ScriptDialogOpening)
  UNUSED(remove_ScriptDialogOpening)
  HRESULT __stdcall add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                            EventToken* t) override {
    return permissions.add(h, t, "PermissionRequested");
  }
  UNUSED(remove_PermissionRequested)
  HRESULT __stdcall add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                      EventToken* t) override {
    return failures.add(h, t, "ProcessFailed");
  }
  UNUSED(remove_ProcessFailed)
  UNUSED(AddScriptToExecuteOnDocumentCreated)
  UNUSED(RemoveScriptToExecuteOnDocumentCreated)
  HRESULT __stdcall ExecuteScript(LPCWSTR script,
                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    record("ExecuteScript " + utf8(script));
    if (handler == nullptr) return E_POINTER;
    handler->AddRef();
    scripts.push_back(handler);
    return S_OK;
  }
  UNUSED(CapturePreview)
  HRESULT __stdcall Reload() override {
    record("Reload");
    return S_OK;
  }
  HRESULT __stdcall PostWebMessageAsJson(LPCWSTR json) override {
    record("PostWebMessageAsJson " + utf8(json));
    appendLine(L"ORVALIA_STANDIN_PAGE_LOG", utf8(json));
    return S_OK;
  }
  UNUSED(PostWebMessageAsString)
  HRESULT __stdcall add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                           EventToken* t) override {
    return messages.add(h, t, "WebMessageReceived");
  }
  UNUSED(remove_WebMessageReceived)
  UNUSED(CallDevToolsProtocolMethod)
  UNUSED(get_BrowserProcessId)
  UNUSED(get_CanGoBack)
  UNUSED(get_CanGoForward)
  UNUSED(GoBack)
  UNUSED(GoForward)
  UNUSED(GetDevToolsProtocolEventReceiver)
  UNUSED(Stop)
  HRESULT __stdcall add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                           EventToken* t) override {
    return newWindows.add(h, t, "NewWindowRequested");
  }
  UNUSED(remove_NewWindowRequested)
  UNUSED(add_DocumentTitleChanged)
  UNUSED(remove_DocumentTitleChanged)
  UNUSED(get_DocumentTitle)
  UNUSED(AddHostObjectToScript)
  UNUSED(RemoveHostObjectFromScript)
  UNUSED(OpenDevToolsWindow)
  UNUSED(add_ContainsFullScreenElementChanged)
  UNUSED(remove_ContainsFullScreenElementChanged)
  UNUSED(get_ContainsFullScreenElement)
  HRESULT __stdcall add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                             EventToken* t) override {
    return resources.add(h, t, "WebResourceRequested");
  }
  UNUSED(remove_WebResourceRequested)
  HRESULT __stdcall AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    record("AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
    filters.push_back(uri);
    return S_OK;
  }
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  WebView* view = new WebView;
  ~Controller() override { view->Release(); }
  HRESULT __stdcall get_IsVisible(BOOL* out) override {
    *out = visible;
    return S_OK;
  }
  HRESULT __stdcall put_IsVisible(BOOL value) override {
    record("put_IsVisible " + std::to_string(value));
    visible = value;
    return S_OK;
  }
  HRESULT __stdcall get_Bounds(RECT* out) override {
    *out = bounds;
    return S_OK;
  }
  HRESULT __stdcall put_Bounds(RECT value) override {
    record("put_Bounds " + std::to_string(value.left) + " " + std::to_string(value.top) + " " +
           std::to_string(value.right) + " " + std::to_string(value.bottom));
    bounds = value;
    return S_OK;
  }
  UNUSED(get_ZoomFactor)
  UNUSED(put_ZoomFactor)
  UNUSED(add_ZoomFactorChanged)
  UNUSED(remove_ZoomFactorChanged)
  UNUSED(SetBoundsAndZoomFactor)
  HRESULT __stdcall MoveFocus(int reason) override {
    record("MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  UNUSED(add_MoveFocusRequested)
  UNUSED(remove_MoveFocusRequested)
  UNUSED(add_GotFocus)
  UNUSED(remove_GotFocus)
  UNUSED(add_LostFocus)
  UNUSED(remove_LostFocus)
  UNUSED(add_AcceleratorKeyPressed)
  UNUSED(remove_AcceleratorKeyPressed)
  UNUSED(get_ParentWindow)
  UNUSED(put_ParentWindow)
  UNUSED(NotifyParentWindowPositionChanged)
  HRESULT __stdcall Close() override {
    record("Close");
    view->close();
    return S_OK;
  }
  HRESULT __stdcall get_CoreWebView2(ICoreWebView2** out) override {
    view->AddRef();
    *out = view;
    return S_OK;
  }

 private:
  BOOL visible = FALSE;
  RECT bounds{};
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() { currentEnvironment = this; }
  ~Environment() override {
    if (currentEnvironment == this) currentEnvironment = nullptr;
  }
  HRESULT __stdcall CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record(std::string("CreateCoreWebView2Controller parent=") + (parent ? "set" : "null"));
    handler->AddRef();
    AddRef();
    later([this, handler] {
      auto* controller = new Controller;
      handler->Invoke(S_OK, controller);
      controller->Release();
      handler->Release();
      Release();
    });
    return S_OK;
  }
  HRESULT __stdcall CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                              LPCWSTR headers,
                                              ICoreWebView2WebResourceResponse** out) override {
    auto* response = new Response;
    response->status = status;
    response->reason = utf8(reason);
    response->headers = utf8(headers);
    char buffer[4096];
    ULONG read = 0;
    while (content != nullptr && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) &&
           read > 0) {
      response->body.append(buffer, read);
    }
    *out = response;
    return S_OK;
  }
  HRESULT __stdcall get_BrowserVersionString(LPWSTR* out) override {
    *out = copyOut(L"0.0.0.0-standin");
    return S_OK;
  }
};

WebView* liveView() {
  return currentView != nullptr && !currentView->closed ? currentView : nullptr;
}

// A navigation the host did not cancel loads its document and completes; whether it cancelled.
bool load(WebView* view, const std::wstring& uri) {
  auto* args = new NavigationArgs;
  args->uri = uri;
  view->starting.fire(view, args);
  const bool cancelled = args->cancel != FALSE;
  args->Release();
  if (cancelled) return true;
  view->source = uri;
  auto* content = new ContentArgs;
  view->contents.fire(view, content);
  content->Release();
  auto* done = new CompletedArgs;
  view->completed.fire(view, done);
  done->Release();
  return false;
}

void postPageMessage(WebView* view, const std::wstring& source, const std::wstring& text) {
  auto* args = new MessageArgs;
  args->source = source;
  args->text = text;
  view->messages.fire(view, args);
  args->Release();
}

constexpr UINT PAGE_SCRIPT_POLL_MS = 50;
long pageScriptRead = 0;
UINT_PTR pageScriptTimer = 0;

// Posts the complete lines added to the page script since the last look.
void CALLBACK playPageScript(HWND, UINT, UINT_PTR, DWORD) {
  WebView* view = liveView();
  if (view == nullptr || !pageLoaded) return;
  FILE* file = _wfopen(variable(L"ORVALIA_STANDIN_PAGE_SCRIPT").c_str(), L"rb");
  if (file == nullptr) return;
  std::string added;
  if (std::fseek(file, pageScriptRead, SEEK_SET) == 0) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) added.append(buffer, read);
  }
  std::fclose(file);
  std::size_t start = 0;
  for (std::size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = added.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pageScriptRead += static_cast<long>(end + 1 - start);
    if (line.empty()) continue;
    record("page posts " + line);
    postPageMessage(view, view->source, widen(line));
    view = liveView();  // the message may have closed the web view
    if (view == nullptr) return;
  }
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  record("Navigate " + utf8(uri));
  source = uri;
  if (scripted()) {
    AddRef();
    later([this, target = std::wstring(uri)] {
      if (!closed && currentView == this && !load(this, target)) {
        pageLoaded = true;
        if (pageScriptTimer == 0) {
          pageScriptTimer = SetTimer(nullptr, 0, PAGE_SCRIPT_POLL_MS, &playPageScript);
        }
      }
      Release();
    });
  }
  return S_OK;
}

std::size_t copyText(const std::string& text, char* out, std::size_t capacity) {
  if (out != nullptr && capacity > 0) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) recordFromDllMain("DllMain attach\n");
  // Not at the process's end (reserved set), when nothing is unloaded.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) recordFromDllMain("DllMain detach\n");
  return TRUE;
}

#ifdef STANDIN_CAN_UNLOAD
__declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() {
  const bool unused = liveObjects.load() == 0 && pending.empty();
  record(std::string("DllCanUnloadNow ") + (unused ? "S_OK" : "S_FALSE"));
  return unused ? S_OK : S_FALSE;
}
#endif

__declspec(dllexport) HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRuntimeType, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateWebViewEnvironmentWithOptionsInternal " + std::to_string(checkRuntimeType) + " " +
         std::to_string(runtimeType) + " " + utf8(userDataFolder) +
         (options == nullptr ? " options=null" : " options=set"));
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  later([handler] {
    auto* environment = new Environment;
    handler->Invoke(S_OK, environment);
    environment->Release();
    handler->Release();
  });
  return S_OK;
}

// Runs the queued completions; how many ran.
__declspec(dllexport) int StandInRunPending() {
  int ran = 0;
  while (!pending.empty()) {
    auto next = std::move(pending.front());
    pending.pop_front();
    next();
    ++ran;
  }
  return ran;
}

}  // extern "C"

namespace {
void CALLBACK runPendingNow(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  StandInRunPending();
}
}  // namespace

extern "C" {

// Runs the first queued completion only; 0 when none was queued.
__declspec(dllexport) int StandInRunNext() {
  if (pending.empty()) return 0;
  auto next = std::move(pending.front());
  pending.pop_front();
  next();
  return 1;
}

// The page answers again: the scripts it was given run, each answering "0"; how many.
__declspec(dllexport) int StandInAnswerScripts() {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  auto held = std::move(view->scripts);
  view->scripts.clear();
  for (auto* h : held) {
    h->Invoke(S_OK, L"0");
    h->Release();
  }
  return static_cast<int>(held.size());
}

// Objects of the stand-in still referenced (environment, controllers, views, event arguments).
__declspec(dllexport) int StandInLiveObjects() {
  return liveObjects.load();
}

// A request of the page: -1 when no live web view, 0 when no handler answered, else the status;
// the response's headers and body are copied out.
__declspec(dllexport) int StandInRequest(const wchar_t* uri, char* headers, std::size_t headersSize,
                                         char* body, std::size_t bodySize,
                                         std::size_t* bodyLength) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  auto* args = new ResourceArgs;
  args->request->uri = uri;
  view->resources.fire(view, args);
  int status = 0;
  if (args->response != nullptr) {
    status = args->response->status;
    copyText(args->response->headers, headers, headersSize);
    *bodyLength = copyText(args->response->body, body, bodySize);
  }
  args->Release();
  return status;
}

// A message of the page, with the document address the runtime would report.
__declspec(dllexport) int StandInPostMessage(const wchar_t* source, const wchar_t* text) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  postPageMessage(view, source, text);
  return 0;
}

// A navigation the page starts: 1 when the host cancelled it, 0 when not, -1 without a web view.
// An uncancelled one loads its document and completes.
__declspec(dllexport) int StandInNavigate(const wchar_t* uri) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  return load(view, uri) ? 1 : 0;
}

// A permission request: the state the host left on it, -1 without a web view.
__declspec(dllexport) int StandInRequestPermission(const wchar_t* uri, int kind) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  auto* args = new PermissionArgs;
  args->uri = uri;
  args->kind = kind;
  view->permissions.fire(view, args);
  const int state = args->state;
  args->Release();
  return state;
}

// window.open: 1 when the host marked it handled, -1 without a web view.
__declspec(dllexport) int StandInOpenWindow(const wchar_t* uri) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  auto* args = new NewWindowArgs;
  args->uri = uri;
  view->newWindows.fire(view, args);
  const int handled = args->handled ? 1 : 0;
  args->Release();
  return handled;
}

// A process of the web view fails with the given kind.
__declspec(dllexport) int StandInFailProcess(int kind) {
  WebView* view = liveView();
  if (view == nullptr) return -1;
  auto* args = new FailedArgs;
  args->kind = kind;
  view->failures.fire(view, args);
  args->Release();
  return 0;
}

}  // extern "C"
