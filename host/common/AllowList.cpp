#include "host/common/AllowList.h"

#include <algorithm>
#include <charconv>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {

constexpr int HTTPS_DEFAULT_PORT = 443;
constexpr int HTTP_DEFAULT_PORT = 80;
constexpr int MAX_PORT = 65535;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool isIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// Characters that parsers disagree on or that must never reach the wire unencoded.
bool isUnsafe(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '\\';
}

}  // namespace

std::optional<UrlTarget> parseUrlTarget(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), isUnsafe)) return std::nullopt;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlTarget t;
  t.scheme = lower(url.substr(0, sep));
  if (t.scheme != "https" && t.scheme != "http") return std::nullopt;
  auto rest = url.substr(sep + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  t.path = authorityEnd == std::string_view::npos ? "" : std::string(rest.substr(authorityEnd));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user information
  if (authority.find('%') != std::string_view::npos) return std::nullopt;  // encoded host text

  std::string_view host;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isIpv6Char)) return std::nullopt;
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) return std::nullopt;
  }
  t.host = lower(host);
  if (portText.empty()) {
    t.port = t.scheme == "https" ? HTTPS_DEFAULT_PORT : HTTP_DEFAULT_PORT;
  } else {
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), t.port);
    if (ec != std::errc() || end != portText.data() + portText.size() || t.port < 1 ||
        t.port > MAX_PORT) {
      return std::nullopt;
    }
  }
  return t;
}

AllowList::AllowList(std::string_view origin) {
  auto parsed = parseUrlTarget(origin);
  if (!parsed || parsed->scheme != "https" || !parsed->path.empty()) {
    throw HostError("allow list origin must be https://host[:port] without a path: " +
                    std::string(origin));
  }
  origin_ = *parsed;
}

AllowList AllowList::fromPattern(std::string_view pattern) {
  constexpr std::string_view EVERY_PATH = "/*";
  if (!pattern.ends_with(EVERY_PATH)) {
    throw HostError("allow list pattern must end in \"/*\": " + std::string(pattern));
  }
  return AllowList(pattern.substr(0, pattern.size() - EVERY_PATH.size()));
}

bool AllowList::allows(std::string_view url) const {
  auto target = parseUrlTarget(url);
  if (!target) return false;
  if (!target->path.empty() && target->path.front() != '/')
    return false;  // "?x" or "#x" right after
  return allowsTarget(*target);
}

bool AllowList::allowsTarget(const UrlTarget& target) const {
  return target.scheme == origin_.scheme && target.host == origin_.host &&
         target.port == origin_.port;
}

}  // namespace orvalia::host
