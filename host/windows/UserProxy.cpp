#include "host/windows/UserProxy.h"

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

namespace orvalia::host {

namespace {

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

std::vector<std::wstring> entries(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (wchar_t c : list) {
    if (c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      if (!current.empty()) out.push_back(std::exchange(current, {}));
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool wildcardMatch(const std::wstring& pattern, const std::wstring& text) {
  std::size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring hostOf(const std::wstring& url) {
  std::size_t start = url.find(L"://");
  start = start == std::wstring::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? end : end - start);
  if (!authority.empty() && authority.front() == L'[') {
    return authority.substr(1, authority.find(L']') - 1);
  }
  return authority.substr(0, authority.find(L':'));
}

}  // namespace

std::wstring UserProxy::httpsEntry(const std::wstring& list) {
  std::wstring plain;
  for (const std::wstring& entry : entries(list)) {
    const std::size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) {
      if (plain.empty()) plain = entry;
    } else if (lower(entry.substr(0, eq)) == L"https") {
      return entry.substr(eq + 1);
    }
  }
  return plain;
}

bool UserProxy::bypasses(const std::wstring& bypass, const std::wstring& host) {
  const std::wstring name = lower(host);
  for (const std::wstring& entry : entries(bypass)) {
    const std::wstring pattern = lower(entry);
    if (pattern == L"<local>") {
      if (name.find(L'.') == std::wstring::npos) return true;
    } else if (wildcardMatch(pattern, name)) {
      return true;
    }
  }
  return false;
}

ProxyRoute UserProxy::routeFor(UserProxySource& source, const std::wstring& url) {
  const std::optional<UserProxyConfig> config = source.currentUser();
  if (!config) return {};
  if (config->autoDetect || !config->autoConfigUrl.empty()) {
    if (auto route = source.autoConfigured(url, config->autoDetect, config->autoConfigUrl)) {
      return *route;
    }
  }
  const std::wstring proxy = httpsEntry(config->proxy);
  if (proxy.empty() || bypasses(config->bypass, hostOf(url))) return {};
  return {proxy, config->bypass};
}

}  // namespace orvalia::host
