#pragma once

#include <memory>
#include <string>

#include "core/async/Task.h"
#include "core/http/Http.h"
#include "host/common/AllowList.h"

namespace orvalia::host {

// The host's HTTP client: libsoup on the GLib main context, limited to the allow list. Trusts the
// system store and, when given, the CAs of one extra PEM file; certificate checks cannot be
// turned off. Redirects are followed only while they stay on the allow list.
class SoupHttp {
 public:
  static constexpr int MAX_REDIRECTS = 10;

  // extraCaFile: "" for none; read on first use, so it may appear after start-up.
  SoupHttp(AllowList allowList, std::string extraCaFile, std::string userAgent);
  ~SoupHttp();
  SoupHttp(const SoupHttp&) = delete;
  SoupHttp& operator=(const SoupHttp&) = delete;

  // One exchange; fails with HostError when the address is not allowed (nothing is sent), when
  // no answer came, or when a redirect leaves the allow list.
  Task<HttpResponse> fetch(std::string url, HttpRequest request);

 private:
  Task<HttpResponse> sendOnce(const std::string& url, const HttpRequest& request);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvalia::host
