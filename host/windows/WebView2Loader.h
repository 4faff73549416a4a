#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "host/windows/WebView2Api.h"

namespace orvalia::host {

// Loads the web-view runtime's DLL and starts environments through its creation export. Once
// loaded the DLL stays for the life of the process, as its threads and callbacks may still run
// after the last object it handed out is gone; only a DLL that exports DllCanUnloadNow, and answers
// S_OK when asked after a release, is freed (and loaded again by the next creation).
class WebView2Loader {
 public:
  // Where the runtime's DLL is; nothing when no runtime is there.
  using DllLocator = std::function<std::optional<std::wstring>()>;

  explicit WebView2Loader(DllLocator locate = &runtimeDll);
  ~WebView2Loader();
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;

  // Starts creating an environment keeping its data in userDataFolder; the handler gets the
  // outcome later. Fails at once with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no runtime is
  // found, with the loader's error when the DLL does not load or lacks the export, or with what the
  // export answered.
  HRESULT createEnvironment(
      const std::wstring& userDataFolder,
      webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // The caller holds nothing the runtime gave any more, and is outside every call of the runtime:
  // frees the DLL if it says it may go.
  void released();

  // The runtime's DLL in the order its loader documents (findRuntime), logging which source named
  // it; nothing when no source holds it.
  static std::optional<std::wstring> runtimeDll();

 private:
  HRESULT load();

  DllLocator locate_;
  HMODULE module_ = nullptr;
  webview2::CreateEnvironmentInternal create_ = nullptr;
};

}  // namespace orvalia::host
