#pragma once

#include <string>

#include "core/async/Task.h"
#include "core/http/Http.h"

namespace orvalia::host {

// HTTPS exchanges limited to an allow list; each OS realises it on its own HTTP stack.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One exchange; fails with HostError when the address is not allowed (nothing is sent), when no
  // answer came within the bounds, when the answer is too long, or when a redirect leaves the
  // allow list.
  virtual Task<HttpResponse> fetch(std::string url, HttpRequest request) = 0;
  // The proxy a request to url goes through ("scheme://host:port"), or "" when it goes direct.
  virtual Task<std::string> proxyFor(std::string url) = 0;
  // Closes the kept-alive connections that carry no exchange; later exchanges connect afresh.
  virtual void dropIdleConnections() = 0;
};

}  // namespace orvalia::host
