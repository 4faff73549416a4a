#pragma once

#include <functional>
#include <string>

#include "core/async/Task.h"
#include "core/http/Http.h"
#include "host/common/AllowList.h"

namespace orvalia::host {

// The redirect rules both OS clients follow themselves: every hop is checked against the allow
// list before anything is sent, at most MAX_REDIRECTS hops, and a request never changes its
// method on the way.
class RedirectFollower {
 public:
  static constexpr int MAX_REDIRECTS = 10;

  // One exchange without following redirects.
  using SendOnce = std::function<Task<HttpResponse>(const std::string& url, const HttpRequest&)>;
  // The address a Location header names, read against the address that answered; throws
  // HostError when it cannot be read.
  using ResolveLocation =
      std::function<std::string(const std::string& base, const std::string& location)>;

  // Sends the request and follows redirects while they stay on allowList (which must outlive the
  // task): 307/308 with the same method and body; 301/302/303 only for GET and HEAD, which go on
  // as they are. Fails with HostError for an address off the list, too many redirects, or a
  // 301/302/303 answer to any other method (a browser would resend a POST as a GET).
  static Task<HttpResponse> fetch(const AllowList& allowList, std::string url, HttpRequest request,
                                  SendOnce send, ResolveLocation resolve);

  static bool isRedirect(int status);
};

}  // namespace orvalia::host
