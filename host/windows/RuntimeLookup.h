#pragma once

#include <optional>
#include <string>

namespace orvalia::host {

// What the web-view runtime's lookup reads, so that the order can be tested without a registry.
class RuntimeSources {
 public:
  enum class Root { MACHINE, USER };

  virtual ~RuntimeSources() = default;
  // The process environment's value of name; nothing when unset or empty.
  virtual std::optional<std::wstring> variable(const wchar_t* name) const = 0;
  // A string value (REG_SZ, or REG_EXPAND_SZ expanded) under root\key; view32: the 32-bit registry
  // view. Nothing when the key or value is missing or not a string.
  virtual std::optional<std::wstring> registryString(Root root, const wchar_t* key,
                                                     const wchar_t* value, bool view32) const = 0;
  // Whether a file is at path.
  virtual bool fileExists(const std::wstring& path) const = 0;
};

// The runtime's DLL and which source named its folder (for the log).
struct RuntimeLocation {
  std::wstring dll;
  std::string source;
  bool operator==(const RuntimeLocation&) const = default;
};

// The runtime's DLL in the order its own loader documents: the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// variable, then the BrowserExecutableFolder policy (machine, then user; the value named after our
// executable, then the "*" value for every program), then the installed runtime as its updater
// registered it (machine, then user). A folder counts only when it holds
// EBWebView\x64\EmbeddedBrowserWebView.dll; otherwise the next source is tried. A relative folder
// is taken from the executable's own folder. executablePath: this program's full path.
std::optional<RuntimeLocation> findRuntime(const RuntimeSources& sources,
                                           const std::wstring& executablePath);

}  // namespace orvalia::host
