/*
 * Finds the web-view runtime's DLL, loads it on first use and passes environment requests to the
 * function it exports. createEnvironment() goes through load(), which asks locate_ for the path
 * and fills module_ and create_; later calls reuse them. released() clears the pair once the DLL
 * agrees to be unloaded, so the next createEnvironment() starts again from locate_. The two fields
 * are set or null together between calls.
 */
#include "host/windows/WebView2Loader.h"

#include <spdlog/spdlog.h>

#include <array>

#include "host/windows/SystemRuntimeSources.h"
#include "host/windows/Utf16.h"

namespace orvalia::host {

namespace {
constexpr int INSTALLED_RUNTIME = 0;
constexpr const char* CAN_UNLOAD_EXPORT = "DllCanUnloadNow";
using CanUnloadNow = HRESULT(__stdcall*)();

std::wstring executablePath() {
  std::array<wchar_t, 32768> path{};
  const DWORD length =
      GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size() - 1));
  // GetModuleFileNameW returns 0 when it fails, which makes this an empty string.
  return std::wstring(path.data(), length);
}
}  // namespace

WebView2Loader::WebView2Loader(DllLocator locate) : locate_(std::move(locate)) {}

WebView2Loader::~WebView2Loader() {
  released();
}

std::optional<std::wstring> WebView2Loader::runtimeDll() {
  auto found = findRuntime(SystemRuntimeSources(), executablePath());
  if (!found) {
    spdlog::warn(
        "no web-view runtime: neither the variable, the policies nor an installed runtime "
        "names a folder that holds it");
    return std::nullopt;
  }
  spdlog::info("web-view runtime from {}: {}", found->source, narrow(found->dll));
  return found->dll;
}

HRESULT WebView2Loader::load() {
  if (create_ != nullptr) return S_OK;
  auto dll = locate_ ? locate_() : std::nullopt;
  if (!dll) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The runtime's own dependencies sit next to its DLL.
  module_ = LoadLibraryExW(dll->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module_ == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  create_ = reinterpret_cast<webview2::CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module_, webview2::CREATE_ENVIRONMENT_EXPORT)));
  if (create_ == nullptr) {
    // Nothing of it ran but its entry point: no code of it can be left running.
    const HRESULT error = HRESULT_FROM_WIN32(GetLastError());
    // The error is read before this call, because FreeLibrary can overwrite the thread's last
    // error.
    FreeLibrary(module_);
    module_ = nullptr;
    // HRESULT_FROM_WIN32(0) is S_OK, so an unset last error would read as success while create_ is
    // null; E_NOINTERFACE stands in for it.
    return FAILED(error) ? error : E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT WebView2Loader::createEnvironment(
    const std::wstring& userDataFolder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const HRESULT loaded = load();
  if (FAILED(loaded)) {
    spdlog::warn("web-view runtime not available (0x{:08x})", static_cast<unsigned>(loaded));
    return loaded;
  }
  return create_(true, INSTALLED_RUNTIME, userDataFolder.c_str(), nullptr, handler);
}

void WebView2Loader::released() {
  if (module_ == nullptr) return;
  const auto canUnload = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(module_, CAN_UNLOAD_EXPORT)));
  if (canUnload == nullptr || canUnload() != S_OK) return;
  spdlog::info("the web-view runtime says it may go: unloading it");
  // Cleared along with module_: load() takes a non-null create_ as loaded, and createEnvironment()
  // would then call into unmapped memory.
  create_ = nullptr;
  FreeLibrary(module_);
  module_ = nullptr;
}

}  // namespace orvalia::host
