#include "host/common/RedirectFollower.h"

#include <algorithm>

#include "core/errors/Errors.h"

namespace orvalia::host {

namespace {
bool isBodyHeader(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return lower == "content-type" || lower == "content-length";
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
    if (hop == MAX_REDIRECTS) throw HostError("too many redirects");
    url = resolve(url, *location);
    const bool becomesGet =
        response.status == 303 ||
        ((response.status == 301 || response.status == 302) && request.method == "POST");
    if (becomesGet) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& h) { return isBodyHeader(h.first); });
    }
  }
}

}  // namespace orvalia::host
