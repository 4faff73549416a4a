#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "host/windows/WebView2Api.h"

namespace orvalia::host {

// Loads the web-view runtime's DLL and starts environments through its creation export. The DLL
// stays loaded as long as the loader, which must outlive every object the runtime handed out.
class WebView2Loader {
 public:
  // Where the runtime's DLL is; nothing when no runtime is there.
  using DllLocator = std::function<std::optional<std::wstring>()>;

  explicit WebView2Loader(DllLocator locate = &installedRuntimeDll);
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

  // The DLL of the installed runtime, as its updater registered it (machine-wide first, then for
  // this user); nothing when none is registered or the file is missing.
  static std::optional<std::wstring> installedRuntimeDll();

 private:
  HRESULT load();

  DllLocator locate_;
  HMODULE module_ = nullptr;
  webview2::CreateEnvironmentInternal create_ = nullptr;
};

}  // namespace orvalia::host
