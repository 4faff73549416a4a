#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "core/http/Http.h"
#include "host/common/AllowList.h"
#include "host/common/HttpClient.h"
#include "host/common/LoopInbox.h"

namespace orvalia::host {

// The host's HTTP client on WinHTTP, limited to the allow list. Trusts the system certificate
// stores; certificate checks cannot be turned off. Redirects are followed by us, only while they
// stay on the allow list. Each exchange blocks a thread of its own, so a hung one never holds up
// the loop or a later exchange; every fetch ends within HTTP_REQUEST_TIMEOUT_MS, and an answer
// longer than HTTP_MAX_ANSWER_BYTES fails it. Proxies are the system's and the user's.
class WinHttpClient final : public HttpClient {
 public:
  // Loop thread; the client must go before the loop does.
  WinHttpClient(EventLoop& loop, AllowList allowList, std::string userAgent);
  // Stops the exchanges in flight; their tasks fail.
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // Settled on the loop thread; a refused address opens no connection.
  Task<HttpResponse> fetch(std::string url, HttpRequest request) override;
  // Loop thread.
  void dropIdleConnections() override;
  Task<std::string> proxyFor(std::string url) override;

  // Which proxies the session follows: the system's automatic choice, or (where the system
  // refuses it) none of its own, each request then following the user's settings.
  enum class ProxyMode { Automatic, UserSettings };
  struct OpenedSession {
    void* handle = nullptr;  // HINTERNET; null when no session could be opened
    ProxyMode proxyMode = ProxyMode::Automatic;
  };
  // Opens the session through open (WinHttpOpen with the given access type).
  static OpenedSession openWithProxies(const std::function<void*(unsigned long accessType)>& open);

  struct Session;
  struct Exchange;

 private:
  struct Pending {
    Resolver<HttpResponse> resolver;
    std::shared_ptr<Exchange> exchange;
    TimerId timer = 0;
  };

  std::shared_ptr<Session> openSession() const;
  Task<HttpResponse> sendOnce(const std::string& url, const HttpRequest& request,
                              std::int64_t deadlineMs);
  void finish(std::uint64_t id);
  void expire(std::uint64_t id);

  EventLoop& loop_;
  AllowList allowList_;
  std::string userAgent_;
  std::shared_ptr<Session> session_;
  std::map<std::uint64_t, Pending> pending_;
  LoopInbox inbox_;
};

}  // namespace orvalia::host
