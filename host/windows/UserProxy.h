#pragma once

#include <optional>
#include <string>

namespace orvalia::host {

// Where a request goes: through proxy ("host:port", as the settings name it), or direct when
// proxy is empty. bypass lists the hosts that go direct all the same (WinHTTP's syntax).
struct ProxyRoute {
  std::wstring proxy;
  std::wstring bypass;
  bool operator==(const ProxyRoute&) const = default;
};

// The user's proxy settings (Internet Options), as WinHTTP reads them.
struct UserProxyConfig {
  bool autoDetect = false;     // WPAD
  std::wstring autoConfigUrl;  // a PAC file; "" for none
  std::wstring proxy;          // "host:port" or "https=host:port;http=…"; "" for none
  std::wstring bypass;
};

// What the per-user proxy choice asks of the system.
class UserProxySource {
 public:
  virtual ~UserProxySource() = default;
  // The current user's settings; none when they cannot be read.
  virtual std::optional<UserProxyConfig> currentUser() = 0;
  // The route auto-configuration gives for url (WPAD and/or the PAC file); none when it fails.
  virtual std::optional<ProxyRoute> autoConfigured(const std::wstring& url, bool autoDetect,
                                                   const std::wstring& autoConfigUrl) = 0;
};

// The route the user's settings give an https address, as Internet Options apply them:
// auto-configuration first, the fixed proxy when that yields nothing, else direct.
class UserProxy {
 public:
  static ProxyRoute routeFor(UserProxySource& source, const std::wstring& url);
  // The proxy a "host:port" or per-scheme list names for https ("" for none).
  static std::wstring httpsEntry(const std::wstring& list);
  // Whether host goes direct under bypass ("<local>": names without a dot; "*" wildcards).
  static bool bypasses(const std::wstring& bypass, const std::wstring& host);
};

}  // namespace orvalia::host
