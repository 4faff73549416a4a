#include "host/common/RedirectFollower.h"

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
// 301, 302 and 303 tell a browser to go on with a GET; a panic or a cancel turned into a GET is
// never created, so for those the answer is a failure the caller retries like any other.
bool keepsMethod(int status) {
  return status == 307 || status == 308;
}
}  // namespace

bool RedirectFollower::isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Task<HttpResponse> RedirectFollower::fetch(const AllowList& allowList, std::string url,
                                           HttpRequest request, SendOnce send,
                                           ResolveLocation resolve) {
  for (int hop = 0;; ++hop) {
    if (!allowList.allows(url)) {
      throw HostError(hop == 0 ? "address not on the HTTP allow list: " + url
                               : "redirect outside the HTTP allow list refused: " + url);
    }
    HttpResponse response = co_await send(url, request);
    auto location = response.header("location");
    if (!isRedirect(response.status) || !location) co_return response;
    if (!keepsMethod(response.status) && request.method != "GET" && request.method != "HEAD") {
      throw HostError(std::to_string(response.status) + " answer to a " + request.method +
                      " not followed: it would go on as a GET");
    }
    if (hop == MAX_REDIRECTS) throw HostError("too many redirects");
    url = resolve(url, *location);
  }
}

}  // namespace orvalia::host
