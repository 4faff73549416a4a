#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalia::host {

// The parts of an absolute http(s) address that decide where a request goes.
struct UrlTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets
  int port = 0;        // explicit or the scheme's default
  std::string path;    // from the first "/" on (query and fragment included); may be empty

  bool operator==(const UrlTarget&) const = default;
};

// Parses an absolute http(s) address conservatively: no user information, no characters a
// different parser could read another way (white space, backslashes, controls); none otherwise.
std::optional<UrlTarget> parseUrlTarget(std::string_view url);

// The HTTP allow list: one HTTPS origin followed by "/*" (every path on it, secure scheme only).
class AllowList {
 public:
  // origin: "https://host[:port]" without path; throws HostError when it is not such an origin.
  explicit AllowList(std::string_view origin);
  // From the configured pattern "https://host[:port]/*"; throws HostError for any other form.
  static AllowList fromPattern(std::string_view pattern);

  // Whether a request to url may be sent: same scheme, host and port as the origin, any path.
  bool allows(std::string_view url) const;
  // Whether the given parts (as another parser read them) name the origin.
  bool allowsTarget(const UrlTarget& target) const;
  const UrlTarget& origin() const { return origin_; }

 private:
  UrlTarget origin_;
};

}  // namespace orvalia::host
