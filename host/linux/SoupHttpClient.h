#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/async/Task.h"
#include "core/http/Http.h"
#include "core/http/HttpBounds.h"
#include "host/common/AllowList.h"
#include "host/common/HttpClient.h"

namespace orvalia::host {

// How long one attempt (one hop of a redirect chain) may take.
struct HttpAttemptBounds {
  std::int64_t connectMs = HTTP_CONNECT_TIMEOUT_MS;  // until the request has been written
  std::int64_t requestMs = HTTP_REQUEST_TIMEOUT_MS;  // until the whole answer has been read
};

// The host's HTTP client: libsoup on the GLib main context, limited to the allow list. Trusts the
// system store and, when given, the CAs of one extra PEM file (TrustDatabase); certificate checks
// cannot be turned off. Redirects are followed only while they stay on the allow list. Every
// attempt is bounded in time; running out of time is a failure like no answer at all. After a
// quiet spell the idle connections and the parsed system store are let go and the freed heap is
// given back to the system.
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
  void dropIdleConnections() override;

 private:
  Task<HttpResponse> sendOnce(const std::string& url, const HttpRequest& request);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvalia::host
