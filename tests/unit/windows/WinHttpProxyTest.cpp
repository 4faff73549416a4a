#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <vector>

#include "host/windows/UserProxy.h"
#include "host/windows/WinHttpClient.h"

namespace orvalia::host {
namespace {

TEST(WinHttpProxyTest, TheSessionTakesTheAutomaticChoiceAndFallsBackToTheUsersSettings) {
  int handle = 0;
  struct Case {
    bool automaticRefused;
    std::vector<unsigned long> asked;
    WinHttpClient::ProxyMode mode;
  };
  const Case cases[] = {
      {false, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, WinHttpClient::ProxyMode::Automatic},
      {true,
       {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_NO_PROXY},
       WinHttpClient::ProxyMode::UserSettings},
  };
  for (const auto& c : cases) {
    std::vector<unsigned long> asked;
    const auto opened = WinHttpClient::openWithProxies([&](unsigned long accessType) -> void* {
      asked.push_back(accessType);
      return c.automaticRefused && accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY ? nullptr
                                                                                     : &handle;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(opened.handle, &handle);
    EXPECT_EQ(opened.proxyMode, c.mode);
  }
}

// The user's settings as a table; records what auto-configuration was asked.
class FakeUserProxy final : public UserProxySource {
 public:
  std::optional<UserProxyConfig> config;
  std::optional<ProxyRoute> autoAnswer;
  std::vector<std::wstring> asked;

  std::optional<UserProxyConfig> currentUser() override { return config; }
  std::optional<ProxyRoute> autoConfigured(const std::wstring& url, bool autoDetect,
                                           const std::wstring& autoConfigUrl) override {
    asked.push_back(url + L" " + (autoDetect ? L"wpad" : L"-") + L" " + autoConfigUrl);
    return autoAnswer;
  }
};

TEST(WinHttpProxyTest, TheUsersSettingsGiveTheRouteOfAnAddress) {
  const std::wstring url = L"https://servicio.redorvalia.app/QuimbalRedOrvA/api/desktop/panico";
  const std::wstring pac = L"http://wpad.corp/proxy.pac";
  struct Case {
    const char* what;
    std::optional<UserProxyConfig> config;
    std::optional<ProxyRoute> autoAnswer;
    ProxyRoute route;
    std::vector<std::wstring> asked;
  };
  const Case cases[] = {
      {"settings unreadable", std::nullopt, std::nullopt, {}, {}},
      {"nothing set", UserProxyConfig{}, std::nullopt, {}, {}},
      {"a fixed proxy",
       UserProxyConfig{false, L"", L"proxy.corp:8080", L""},
       std::nullopt,
       {L"proxy.corp:8080", L""},
       {}},
      {"per scheme",
       UserProxyConfig{false, L"", L"http=p1:80;https=p2:443", L"<local>"},
       std::nullopt,
       {L"p2:443", L"<local>"},
       {}},
      {"per scheme without https",
       UserProxyConfig{false, L"", L"ftp=p1:21", L""},
       std::nullopt,
       {},
       {}},
      {"bypassed",
       UserProxyConfig{false, L"", L"proxy.corp:8080", L"*.redorvalia.app;<local>"},
       std::nullopt,
       {},
       {}},
      {"a PAC file",
       UserProxyConfig{false, pac, L"", L""},
       ProxyRoute{L"pac.corp:3128", L""},
       {L"pac.corp:3128", L""},
       {url + L" - " + pac}},
      {"WPAD says direct",
       UserProxyConfig{true, L"", L"", L""},
       ProxyRoute{},
       {},
       {url + L" wpad "}},
      {"auto-configuration failing, the fixed proxy",
       UserProxyConfig{true, pac, L"proxy.corp:8080", L""},
       std::nullopt,
       {L"proxy.corp:8080", L""},
       {url + L" wpad " + pac}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUserProxy source;
    source.config = c.config;
    source.autoAnswer = c.autoAnswer;
    EXPECT_EQ(UserProxy::routeFor(source, url), c.route);
    EXPECT_EQ(source.asked, c.asked);
  }
}

TEST(WinHttpProxyTest, BypassListsMatchLocalNamesAndWildcards) {
  const std::tuple<const wchar_t*, const wchar_t*, bool> cases[] = {
      {L"<local>", L"intranet", true},
      {L"<local>", L"servicio.redorvalia.app", false},
      {L"*.redorvalia.app", L"servicio.redorvalia.app", true},
      {L"*.redorvalia.app", L"redorvalia.app.evil", false},
      {L"10.*; servicio.REDORVALIA.app", L"servicio.redorvalia.app", true},
      {L"", L"servicio.redorvalia.app", false},
  };
  for (const auto& [bypass, host, expected] : cases) {
    EXPECT_EQ(UserProxy::bypasses(bypass, host), expected) << std::wstring(bypass).size();
  }
}

}  // namespace
}  // namespace orvalia::host
