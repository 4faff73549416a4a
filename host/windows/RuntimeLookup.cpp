#include "host/windows/RuntimeLookup.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "host/windows/Utf16.h"

namespace orvalia::host {

namespace {
constexpr const wchar_t* FOLDER_VARIABLE = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* POLICY_KEY =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr const wchar_t* EVERY_PROGRAM = L"*";
constexpr const wchar_t* CLIENT_STATE_KEY =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* INSTALLED_FOLDER_VALUE = L"EBWebView";
// Inside a runtime's folder, fixed-version or installed alike (next to msedgewebview2.exe).
constexpr const wchar_t* RUNTIME_DLL = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

using Root = RuntimeSources::Root;

struct Candidate {
  std::optional<std::wstring> folder;
  std::string source;
};

std::wstring withoutTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool isRelative(const std::wstring& path) {
  const bool drive = path.size() >= 2 && path[1] == L':';
  const bool rooted = !path.empty() && (path[0] == L'\\' || path[0] == L'/');
  return !drive && !rooted;
}

std::wstring folderOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring fileNameOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}
}  // namespace

std::optional<RuntimeLocation> findRuntime(const RuntimeSources& sources,
                                           const std::wstring& executablePath) {
  const std::wstring program = fileNameOf(executablePath);
  const std::string programName = narrow(program);
  std::vector<Candidate> candidates;
  candidates.push_back(
      {sources.variable(FOLDER_VARIABLE), "the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable"});
  for (const auto& [root, where] :
       {std::pair{Root::MACHINE, "machine"}, std::pair{Root::USER, "user"}}) {
    candidates.push_back({sources.registryString(root, POLICY_KEY, program.c_str(), false),
                          std::string("the ") + where + " policy for " + programName});
    candidates.push_back({sources.registryString(root, POLICY_KEY, EVERY_PROGRAM, false),
                          std::string("the ") + where + " policy for every program"});
  }
  for (const auto& [root, where] :
       {std::pair{Root::MACHINE, "machine"}, std::pair{Root::USER, "user"}}) {
    candidates.push_back(
        {sources.registryString(root, CLIENT_STATE_KEY, INSTALLED_FOLDER_VALUE, true),
         std::string("the runtime installed for the ") + where});
  }

  for (const auto& candidate : candidates) {
    if (!candidate.folder) continue;
    std::wstring folder = withoutTrailingSeparators(*candidate.folder);
    if (folder.empty()) continue;
    if (isRelative(folder)) folder = folderOf(executablePath) + L"\\" + folder;
    std::wstring dll = folder + L"\\" + RUNTIME_DLL;
    if (sources.fileExists(dll)) return RuntimeLocation{std::move(dll), candidate.source};
    spdlog::warn("{} names {}, which holds no {}; trying the next source", candidate.source,
                 narrow(folder), narrow(RUNTIME_DLL));
  }
  return std::nullopt;
}

}  // namespace orvalia::host
