#include "host/windows/WebView2Loader.h"

#include <spdlog/spdlog.h>

#include <array>

namespace orvalia::host {

namespace {
constexpr const wchar_t* CLIENT_STATE_KEY =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* RUNTIME_FOLDER_VALUE = L"EBWebView";
constexpr const wchar_t* RUNTIME_DLL = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr int INSTALLED_RUNTIME = 0;

// The runtime's folder as registered under root (the 32-bit view: the updater is a 32-bit program).
std::optional<std::wstring> registeredFolder(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, CLIENT_STATE_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::array<wchar_t, MAX_PATH> folder{};
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>((folder.size() - 1) * sizeof(wchar_t));
  const LSTATUS status = RegQueryValueExW(key, RUNTIME_FOLDER_VALUE, nullptr, &type,
                                          reinterpret_cast<BYTE*>(folder.data()), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::wstring text(folder.data());
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

WebView2Loader::WebView2Loader(DllLocator locate) : locate_(std::move(locate)) {}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) FreeLibrary(module_);
}

std::optional<std::wstring> WebView2Loader::installedRuntimeDll() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto folder = registeredFolder(root);
    if (!folder) continue;
    std::wstring dll = *folder + RUNTIME_DLL;
    if (GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES) return dll;
  }
  return std::nullopt;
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
    const HRESULT error = HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(module_);
    module_ = nullptr;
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

}  // namespace orvalia::host
