#include "host/windows/RuntimeLookup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/windows/ComHandler.h"
#include "host/windows/FallbackNotice.h"
#include "host/windows/SystemRuntimeSources.h"
#include "host/windows/WebView2Loader.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/windows/LogRecorder.h"
#include "tests/fakes/windows/StandInRuntime.h"

namespace orvalia::host {
namespace {

using Root = RuntimeSources::Root;

constexpr const wchar_t* VARIABLE = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* POLICY_KEY =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr const wchar_t* CLIENT_STATE_KEY =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* LAYOUT = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

class FakeSources final : public RuntimeSources {
 public:
  using Key = std::tuple<Root, std::wstring, std::wstring, bool>;  // root, key, value, 32-bit view

  std::optional<std::wstring> variable(const wchar_t* name) const override {
    auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::wstring> registryString(Root root, const wchar_t* key, const wchar_t* value,
                                             bool view32) const override {
    auto found = registry.find(Key{root, key, value, view32});
    return found == registry.end() ? std::nullopt : std::optional(found->second);
  }
  bool fileExists(const std::wstring& path) const override { return files.contains(path); }

  std::map<std::wstring, std::wstring> variables;
  std::map<Key, std::wstring> registry;
  std::set<std::wstring> files;
};

const std::wstring PROGRAM = L"C:\\Program Files\\RED Orvalia\\red-orvalia.exe";

// Every source, in the order they count, each naming a folder of its own.
struct Source {
  const char* name;
  std::wstring folder;
  void (*set)(FakeSources&, const std::wstring&);
};
const Source SOURCES[] = {
    {"the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable", L"D:\\fixed\\variable",
     [](FakeSources& s, const std::wstring& f) { s.variables[VARIABLE] = f; }},
    {"the machine policy for red-orvalia.exe", L"D:\\fixed\\machine",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::MACHINE, POLICY_KEY, L"red-orvalia.exe", false}] = f;
     }},
    {"the machine policy for every program", L"D:\\fixed\\machine-all",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::MACHINE, POLICY_KEY, L"*", false}] = f;
     }},
    {"the user policy for red-orvalia.exe", L"D:\\fixed\\user",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::USER, POLICY_KEY, L"red-orvalia.exe", false}] = f;
     }},
    {"the user policy for every program", L"D:\\fixed\\user-all",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::USER, POLICY_KEY, L"*", false}] = f;
     }},
    {"the runtime installed for the machine",
     L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::MACHINE, CLIENT_STATE_KEY, L"EBWebView", true}] = f;
     }},
    {"the runtime installed for the user",
     L"C:\\users\\ana\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70",
     [](FakeSources& s, const std::wstring& f) {
       s.registry[{Root::USER, CLIENT_STATE_KEY, L"EBWebView", true}] = f;
     }},
};

// All sources set; the DLL only where the case puts it: the first source holding it wins.
TEST(RuntimeLookup, TheFirstSourceWhoseFolderHoldsTheDllWins) {
  for (std::size_t holder = 0; holder < std::size(SOURCES); ++holder) {
    SCOPED_TRACE(SOURCES[holder].name);
    FakeSources sources;
    for (const auto& source : SOURCES) source.set(sources, source.folder);
    for (std::size_t later = holder; later < std::size(SOURCES); ++later) {
      sources.files.insert(SOURCES[later].folder + LAYOUT);
    }
    EXPECT_EQ(findRuntime(sources, PROGRAM),
              (RuntimeLocation{SOURCES[holder].folder + LAYOUT, SOURCES[holder].name}));
  }
  FakeSources none;
  for (const auto& source : SOURCES) source.set(none, source.folder);
  EXPECT_EQ(findRuntime(none, PROGRAM), std::nullopt) << "set everywhere, held nowhere";
  EXPECT_EQ(findRuntime(FakeSources(), PROGRAM), std::nullopt);
}

TEST(RuntimeLookup, OnlyTheDocumentedLayoutAndNamesCount) {
  struct Case {
    const char* what;
    void (*set)(FakeSources&);
    std::wstring file;                // the one file there
    std::optional<std::wstring> dll;  // what is found
  };
  const std::wstring fixed = L"D:\\fixed";
  const Case cases[] = {
      {"a trailing separator", [](FakeSources& s) { s.variables[VARIABLE] = L"D:\\fixed\\"; },
       fixed + LAYOUT, fixed + LAYOUT},
      {"a folder relative to the program",
       [](FakeSources& s) { s.variables[VARIABLE] = L"runtime"; },
       L"C:\\Program Files\\RED Orvalia\\runtime" + std::wstring(LAYOUT),
       L"C:\\Program Files\\RED Orvalia\\runtime" + std::wstring(LAYOUT)},
      {"the DLL straight in the folder",
       [](FakeSources& s) { s.variables[VARIABLE] = L"D:\\fixed"; },
       fixed + L"\\EmbeddedBrowserWebView.dll", std::nullopt},
      {"a 32-bit runtime", [](FakeSources& s) { s.variables[VARIABLE] = L"D:\\fixed"; },
       fixed + L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll", std::nullopt},
      {"a policy for another program",
       [](FakeSources& s) {
         s.registry[{Root::MACHINE, POLICY_KEY, L"other.exe", false}] = L"D:\\fixed";
       },
       fixed + LAYOUT, std::nullopt},
      {"the updater's value in the 64-bit view",
       [](FakeSources& s) {
         s.registry[{Root::MACHINE, CLIENT_STATE_KEY, L"EBWebView", false}] = L"D:\\fixed";
       },
       fixed + LAYOUT, std::nullopt},
      {"an empty variable before a policy",
       [](FakeSources& s) {
         s.variables[VARIABLE] = L"";
         s.registry[{Root::USER, POLICY_KEY, L"*", false}] = L"D:\\fixed";
       },
       fixed + LAYOUT, fixed + LAYOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSources sources;
    c.set(sources);
    sources.files.insert(c.file);
    const auto found = findRuntime(sources, PROGRAM);
    EXPECT_EQ(found ? std::optional(found->dll) : std::nullopt, c.dll);
  }
}

// The same order on this computer's own environment, registry and files.
class SystemRuntimeLookup : public ::testing::Test {
 protected:
  struct Value {
    HKEY root;
    const wchar_t* key;
    std::wstring name;
    REGSAM view;
  };

  ~SystemRuntimeLookup() override {
    SetEnvironmentVariableW(VARIABLE, nullptr);
    for (const auto& value : written_) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(value.root, value.key, 0, KEY_SET_VALUE | value.view, &key) ==
          ERROR_SUCCESS) {
        RegDeleteValueW(key, value.name.c_str());
        RegCloseKey(key);
      }
    }
  }

  void write(HKEY root, const wchar_t* key, const std::wstring& name, REGSAM view,
             const std::wstring& folder) {
    HKEY opened = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE | view, nullptr, &opened, nullptr),
        ERROR_SUCCESS);
    written_.push_back({root, key, name, view});
    RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
  }

  static std::wstring programName() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(full.find_last_of(L"\\/") + 1);
  }

  TempFolder temp_;
  std::vector<Value> written_;
};

TEST_F(SystemRuntimeLookup, FindsTheRuntimeThroughEachSourceInTurnThenGivesTheNotice) {
  const std::wstring base = temp_.path().wstring();
  struct Place {
    const char* source;
    std::wstring folder;
  };
  const std::wstring program = programName();
  const std::string programUtf8(program.begin(), program.end());
  const std::vector<Place> places = {
      {"the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable", base + L"\\variable"},
      {nullptr, base + L"\\machine"},
      {"the machine policy for every program", base + L"\\machine-all"},
      {nullptr, base + L"\\user"},
      {"the user policy for every program", base + L"\\user-all"},
      {"the runtime installed for the machine", base + L"\\machine-installed\\131.0.2903.70"},
      {"the runtime installed for the user", base + L"\\user-installed\\131.0.2903.70"},
  };
  SetEnvironmentVariableW(VARIABLE, places[0].folder.c_str());
  write(HKEY_LOCAL_MACHINE, POLICY_KEY, program, 0, places[1].folder);
  write(HKEY_LOCAL_MACHINE, POLICY_KEY, L"*", 0, places[2].folder);
  write(HKEY_CURRENT_USER, POLICY_KEY, program, 0, places[3].folder);
  write(HKEY_CURRENT_USER, POLICY_KEY, L"*", 0, places[4].folder);
  write(HKEY_LOCAL_MACHINE, CLIENT_STATE_KEY, L"EBWebView", KEY_WOW64_32KEY, places[5].folder);
  write(HKEY_CURRENT_USER, CLIENT_STATE_KEY, L"EBWebView", KEY_WOW64_32KEY, places[6].folder);
  for (const auto& place : places) {
    std::filesystem::create_directories(place.folder + L"\\EBWebView\\x64");
    ASSERT_TRUE(
        CopyFileW(test::StandInRuntime::path().c_str(), (place.folder + LAYOUT).c_str(), FALSE));
  }

  for (const auto& place : places) {
    const std::string source =
        place.source ? place.source
                     : std::string(&place == &places[1] ? "the machine" : "the user") +
                           " policy for " + programUtf8;
    SCOPED_TRACE(source);
    test::LogRecorder log;
    EXPECT_EQ(WebView2Loader::runtimeDll(), place.folder + LAYOUT);
    EXPECT_EQ(log.count("web-view runtime from " + source + ": "), 1u)
        << ::testing::PrintToString(log.lines());
    // Gone from here: the next source is tried.
    ASSERT_TRUE(DeleteFileW((place.folder + LAYOUT).c_str()));
  }

  test::LogRecorder log;
  EXPECT_EQ(WebView2Loader::runtimeDll(), std::nullopt);
  EXPECT_EQ(log.count("trying the next source"), places.size());
  WebView2Loader loader;
  auto* done = ComHandler<
      webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
      webview2::ICoreWebView2Environment*>::make([](HRESULT, webview2::ICoreWebView2Environment*) {
    return S_OK;
  });
  const HRESULT error = loader.createEnvironment(L"C:\\data", done);
  done->Release();
  EXPECT_EQ(error, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(FallbackNotice::text(error).find(L"falta Microsoft Edge WebView2 Runtime"),
            std::wstring::npos);
}

}  // namespace
}  // namespace orvalia::host
