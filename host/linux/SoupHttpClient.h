#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "core/async/Task.h"
#include "core/http/Http.h"
#include "core/http/HttpBounds.h"
#include "host/common/AllowList.h"
#include "host/common/HttpClient.h"

namespace orvalia::host {

// How long one attempt may take.
struct HttpAttemptBounds {
  std::int64_t connectMs = HTTP_CONNECT_TIMEOUT_MS;  // each hop, until its request is written
  std::int64_t requestMs = HTTP_REQUEST_TIMEOUT_MS;  // until the last answer has been read, all
                                                     // redirect hops included
};

// The host's HTTP client: libsoup on the GLib main context, limited to the allow list. Trusts the
// system store and, when given, the CAs of one extra PEM file (TrustDatabase); certificate checks
// cannot be turned off. Redirects are followed only while they stay on the allow list. Every
// attempt is bounded in time and its answer in size (HTTP_MAX_ANSWER_BYTES); running out of either
// is a failure like no answer at all. After a quiet spell the idle connections and the parsed
// system store are let go and the freed heap is given back to the system. Proxies are the
// desktop's and the environment's (GLib's proxy resolver).
class SoupHttpClient final : public HttpClient {
 public:
  using Bounds = HttpAttemptBounds;
  // Time without an exchange after which connections and the parsed store are let go.
  static constexpr std::int64_t QUIET_SPELL_MS = 5000;

  // extraCaFile: "" for none; read on first use, so it may appear after start-up.
  SoupHttpClient(AllowList allowList, std::string extraCaFile, std::string userAgent,
                 Bounds bounds = {});
  ~SoupHttpClient();
  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  Task<HttpResponse> fetch(std::string url, HttpRequest request) override;
  Task<std::string> proxyFor(std::string url) override;
  void dropIdleConnections() override;

 private:
  Task<HttpResponse> sendOnce(const std::string& url, const HttpRequest& request,
                              std::int64_t deadlineUs);
  struct Impl;
  struct Exchange;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvalia::host
