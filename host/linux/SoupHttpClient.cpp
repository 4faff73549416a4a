#include "host/linux/SoupHttpClient.h"

#include <libsoup/soup.h>
#include <malloc.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/errors/Errors.h"
#include "host/common/RedirectFollower.h"
#include "host/linux/TrustDatabase.h"

namespace orvalia::host {

namespace {

constexpr int HTTPS_DEFAULT_PORT = 443;
constexpr gsize READ_CHUNK_BYTES = 16384;
// A connection left idle dies without a word when a network drops it (sleep, a router, a NAT
// table); a request sent on it then waits out its whole bound. Closing idle connections after a
// few seconds keeps back-to-back exchanges (redirect hops, a register then its check) on one
// connection, and sends every later request on a fresh one, at the cost of a TCP and TLS
// handshake.
constexpr guint IDLE_CONNECTION_S = 3;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

// The target as GLib reads the address: the request goes where this says, whatever our own
// parser thought.
std::optional<UrlTarget> targetOf(GUri* uri) {
  if (g_uri_get_userinfo(uri) != nullptr || g_uri_get_host(uri) == nullptr) return std::nullopt;
  UrlTarget t;
  t.scheme = lower(g_uri_get_scheme(uri));
  t.host = lower(g_uri_get_host(uri));
  t.port = g_uri_get_port(uri);
  if (t.port < 0) t.port = t.scheme == "https" ? HTTPS_DEFAULT_PORT : 80;
  return t;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GCharFree {
  void operator()(char* text) const { g_free(text); }
};
struct GStrvFree {
  void operator()(char** texts) const { g_strfreev(texts); }
};

// Where a GLib call leaves its error, owned.
class ErrorOut {
 public:
  operator GError**() { return &error_; }
  const GError* get() const { return error_; }
  GErrorPtr take() { return GErrorPtr(std::exchange(error_, nullptr)); }
  ~ErrorOut() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

std::string resolveLocation(const std::string& base, const std::string& location) {
  ErrorOut error;
  std::unique_ptr<char, GCharFree> resolved(g_uri_resolve_relative(
      base.c_str(), location.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error));
  if (!resolved) {
    const GErrorPtr why = error.take();
    throw HostError("redirect to an unreadable address: " +
                    std::string(why ? why->message : "unreadable address"));
  }
  return resolved.get();
}

// Rounded up: the attempt is never cut before its bound.
std::int64_t remainingMsUntil(std::int64_t deadlineUs) {
  const std::int64_t remainingMs = (deadlineUs - g_get_monotonic_time() + 999) / 1000;
  if (remainingMs <= 0) {
    throw HostError("no answer: the attempt's time ran out during its redirects");
  }
  return remainingMs;
}

// The address as GLib reads it, when it is on the allow list.
GUriPtr allowedUri(const AllowList& allowList, const std::string& url) {
  ErrorOut error;
  GUriPtr uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error));
  if (!uri) throw HostError("unreadable address: " + std::string(error.take()->message));
  auto target = targetOf(uri.get());
  if (!target || !allowList.allowsTarget(*target)) {
    throw HostError("address not on the HTTP allow list: " + url);
  }
  return uri;
}

GObjectPtr<SoupMessage> newMessage(GUri* uri, const HttpRequest& request) {
  GObjectPtr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), uri));
  // libsoup opens a new connection for every request whose method is not idempotent unless told
  // otherwise; an open connection to the service is reused for those too. Nothing is sent twice
  // because of it: libsoup resends a request on its own only for idempotent methods, and one that
  // failed on a connection the service had closed fails like any other failure of the network.
  soup_message_add_flags(
      msg.get(), static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_IDEMPOTENT));
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request.body) {
    const GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    // Keeps our Content-Type.
    soup_message_set_request_body_from_bytes(msg.get(), nullptr, bytes.get());
  }
  return msg;
}

void logNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer) {
  if (event == G_SOCKET_CLIENT_RESOLVED) spdlog::debug("http: resolved");
  if (event == G_SOCKET_CLIENT_CONNECTED) spdlog::debug("http: connected");
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) spdlog::debug("http: TLS handshake done");
}

void logRequestWritten(SoupMessage*, gpointer) {
  spdlog::debug("http: request written");
}

}  // namespace

struct SoupHttpClient::Impl {
  AllowList allowList;
  Bounds bounds;
  std::string userAgent;
  TrustDatabase trust;
  GObjectPtr<SoupSession> session;
  std::set<GCancellable*> inFlight;
  guint quietTimer = 0;

  Impl(AllowList list, std::string caFile, std::string agent, Bounds b)
      : allowList(std::move(list)),
        bounds(b),
        userAgent(std::move(agent)),
        trust(TrustDatabase::systemBundle(), std::move(caFile)),
        session(newSession()) {}
  ~Impl() {
    if (quietTimer != 0) g_source_remove(quietTimer);
  }

  GObjectPtr<SoupSession> newSession() const {
    // The session's own I/O timeout (seconds) stays above ours, so ours decide.
    const auto ioTimeoutS = static_cast<guint>(bounds.requestMs / 1000 + 5);
    return GObjectPtr<SoupSession>(soup_session_new_with_options(
        "user-agent", userAgent.c_str(), "timeout", ioTimeoutS, "idle-timeout", IDLE_CONNECTION_S,
        "tls-database", trust.database(), nullptr));
  }

  // Exchanges in flight keep the old session, and their connections, until they end.
  void dropIdleConnections() { session = newSession(); }

  void exchangeStarted(GCancellable* cancellable) {
    inFlight.insert(cancellable);
    if (quietTimer != 0) g_source_remove(quietTimer);
    quietTimer = 0;
  }

  // After the last exchange, a quiet spell: then the idle connections, the parsed trust and the
  // heap they freed are given back.
  void exchangeEnded(GCancellable* cancellable, const std::shared_ptr<Impl>& self) {
    inFlight.erase(cancellable);
    if (!inFlight.empty() || quietTimer != 0) return;
    quietTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(QUIET_SPELL_MS),
        +[](gpointer data) -> gboolean {
          if (auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            impl->quietTimer = 0;
            impl->quiet();
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(self),
        +[](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  void quiet() {
    if (!inFlight.empty()) return;
    dropIdleConnections();
    trust.release();
    malloc_trim(0);
    spdlog::debug("http: quiet; idle connections and the parsed trust store let go");
  }
};

SoupHttpClient::SoupHttpClient(AllowList allowList, std::string extraCaFile, std::string userAgent,
                               Bounds bounds)
    : impl_(std::make_shared<Impl>(std::move(allowList), std::move(extraCaFile),
                                   std::move(userAgent), bounds)) {}

SoupHttpClient::~SoupHttpClient() {
  for (GCancellable* c : impl_->inFlight) g_cancellable_cancel(c);
}

void SoupHttpClient::dropIdleConnections() {
  impl_->dropIdleConnections();
}

Task<HttpResponse> SoupHttpClient::fetch(std::string url, HttpRequest request) {
  // One bound for the whole attempt, redirects included.
  const gint64 deadlineUs = g_get_monotonic_time() + impl_->bounds.requestMs * 1000;
  return RedirectFollower::fetch(
      impl_->allowList, std::move(url), std::move(request),
      [this, deadlineUs](const std::string& hop, const HttpRequest& hopRequest) {
        return sendOnce(hop, hopRequest, deadlineUs);
      },
      &resolveLocation);
}

Task<std::string> SoupHttpClient::proxyFor(std::string url) {
  auto [task, resolver] = makePromise<std::string>();
  GProxyResolver* proxies = soup_session_get_proxy_resolver(impl_->session.get());
  if (proxies == nullptr) proxies = g_proxy_resolver_get_default();
  auto pending = std::make_unique<Resolver<std::string>>(resolver);
  g_proxy_resolver_lookup_async(
      proxies, url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Resolver<std::string>> r(static_cast<Resolver<std::string>*>(data));
        ErrorOut error;
        const std::unique_ptr<char*, GStrvFree> found(
            g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error));
        if (!found) {
          r->reject(
              HostError("proxy look-up failed: " +
                        std::string(error.get() != nullptr ? error.get()->message : "unknown")));
          return;
        }
        // The first entry is the one a connection tries first.
        const std::string first = found.get()[0] != nullptr ? found.get()[0] : "direct://";
        r->resolve(first == "direct://" ? "" : first);
      },
      pending.release());
  return std::move(task);
}

// One message in flight. It belongs to the GLib call that will report on it (the send, then each
// read of the body), which hands it to the next or ends it; its bounds and signal handlers end
// with it.
struct SoupHttpClient::Exchange {
  // When a bound runs out it cancels the exchange, and the report that follows names it.
  struct Bound {
    Exchange* exchange;
    const char* what;
    guint source = 0;

    void arm(std::int64_t ms) { source = g_timeout_add(static_cast<guint>(ms), &runOut, this); }
    void stop() {
      if (source != 0) g_source_remove(source);
      source = 0;
    }
    // Cancelling may report, and so free the exchange, at once: nothing is touched after it.
    static gboolean runOut(gpointer data) {
      auto* bound = static_cast<Bound*>(data);
      bound->source = 0;
      Exchange* ex = bound->exchange;
      if (ex->timedOut == nullptr) ex->timedOut = bound->what;
      g_cancellable_cancel(ex->cancellable.get());
      return G_SOURCE_REMOVE;
    }
  };

  Exchange(const std::shared_ptr<Impl>& impl, Resolver<HttpResponse> r,
           GObjectPtr<SoupMessage> message)
      : owner(impl), resolver(std::move(r)), msg(std::move(message)) {}
  ~Exchange() {
    connectBound.stop();
    requestBound.stop();
    g_signal_handlers_disconnect_by_data(msg.get(), this);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // A service that accepts and then stays silent must not hold the caller. Past the attempt's
  // deadline the request bound speaks for the whole attempt.
  void armBounds(std::int64_t connectMs, std::int64_t remainingMs) {
    if (connectMs < remainingMs) connectBound.arm(connectMs);
    requestBound.arm(remainingMs);
  }

  void watchMessage() {
    g_signal_connect(msg.get(), "network-event", G_CALLBACK(&logNetworkEvent), nullptr);
    g_signal_connect(msg.get(), "wrote-body", G_CALLBACK(&logRequestWritten), nullptr);
    g_signal_connect(msg.get(), "wrote-headers", G_CALLBACK(&onWroteHeaders), this);
    g_signal_connect(msg.get(), "restarted", G_CALLBACK(&onRestarted), this);
  }

  static void send(std::unique_ptr<Exchange> ex, SoupSession* session) {
    Exchange* raw = ex.release();
    soup_session_send_async(session, raw->msg.get(), G_PRIORITY_DEFAULT, raw->cancellable.get(),
                            &onHeaders, raw);
  }

  static void readMore(std::unique_ptr<Exchange> ex) {
    Exchange* raw = ex.release();
    g_input_stream_read_bytes_async(raw->stream.get(), READ_CHUNK_BYTES, G_PRIORITY_DEFAULT,
                                    raw->cancellable.get(), &onBody, raw);
  }

  // Settles the task with the response, or with the failure when there is one.
  static void finish(std::unique_ptr<Exchange> ex, const std::optional<std::string>& failure) {
    ex->connectBound.stop();
    ex->requestBound.stop();
    if (auto impl = ex->owner.lock()) impl->exchangeEnded(ex->cancellable.get(), impl);
    if (ex->stream) {
      // Cancelled first, so that an answer left unread ends its connection instead of being read
      // to its end for the connection's sake.
      if (failure) g_cancellable_cancel(ex->cancellable.get());
      g_input_stream_close(ex->stream.get(), nullptr, nullptr);
    }
    if (failure) {
      ex->resolver.reject(HostError(*failure));
    } else {
      ex->resolver.resolve(std::move(ex->response));
    }
  }

  std::optional<std::string> failureOf(const GError* err) const {
    if (leftAllowList) return "request left the HTTP allow list and was stopped";
    if (timedOut != nullptr) return std::string("no answer: ") + timedOut;
    return "no answer: " + std::string(err != nullptr ? err->message : "unknown");
  }

  void keepHeaders() {
    response.status = static_cast<int>(soup_message_get_status(msg.get()));
    soup_message_headers_foreach(
        soup_message_get_response_headers(msg.get()),
        +[](const char* name, const char* value, gpointer out) {
          static_cast<HeaderList*>(out)->emplace_back(name, value);
        },
        &response.headers);
  }

  bool announcesTooLong() const {
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
    return soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
           static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
               HTTP_MAX_ANSWER_BYTES;
  }

  static void onHeaders(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> ex(static_cast<Exchange*>(data));
    ErrorOut error;
    ex->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, error));
    if (!ex->stream || ex->leftAllowList) {
      const auto why = ex->failureOf(error.get());
      return finish(std::move(ex), why);
    }
    ex->keepHeaders();
    if (HttpResponse::statusHasNoBody(ex->response.status)) return finish(std::move(ex), {});
    if (ex->announcesTooLong()) {
      return finish(std::move(ex), "answer refused: its announced length is over the limit of " +
                                       std::to_string(HTTP_MAX_ANSWER_BYTES) + " bytes");
    }
    readMore(std::move(ex));
  }

  static void onBody(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> ex(static_cast<Exchange*>(data));
    ErrorOut error;
    const GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
    if (!chunk || ex->leftAllowList) {
      const auto why = ex->failureOf(error.get());
      return finish(std::move(ex), why);
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) return finish(std::move(ex), {});
    if (ex->response.body.size() + size > HTTP_MAX_ANSWER_BYTES) {
      return finish(std::move(ex), "answer refused: longer than the limit of " +
                                       std::to_string(HTTP_MAX_ANSWER_BYTES) + " bytes");
    }
    ex->response.body.append(bytes, size);
    readMore(std::move(ex));
  }

  // The request is on the wire once its headers are written: the connection (TLS included) is
  // made, and only the whole-request bound is left.
  static void onWroteHeaders(SoupMessage*, gpointer data) {
    static_cast<Exchange*>(data)->connectBound.stop();
  }

  // Nothing but a redirect would restart the message, and those are off; still, never let a
  // restarted message go anywhere else.
  static void onRestarted(SoupMessage* m, gpointer data) {
    auto* ex = static_cast<Exchange*>(data);
    auto impl = ex->owner.lock();
    auto target = targetOf(soup_message_get_uri(m));
    if (!impl || !target || !impl->allowList.allowsTarget(*target)) {
      ex->leftAllowList = true;
      g_cancellable_cancel(ex->cancellable.get());
    }
  }

  std::weak_ptr<Impl> owner;
  Resolver<HttpResponse> resolver;
  GObjectPtr<SoupMessage> msg;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool leftAllowList = false;
  const char* timedOut = nullptr;  // which bound ran out
  Bound connectBound{this, "connecting took too long"};
  Bound requestBound{this, "the answer took too long"};
  GObjectPtr<GInputStream> stream;  // the answer's body while it is read
  HttpResponse response;
};

Task<HttpResponse> SoupHttpClient::sendOnce(const std::string& url, const HttpRequest& request,
                                            std::int64_t deadlineUs) {
  auto [task, resolver] = makePromise<HttpResponse>();
  try {
    const std::int64_t remainingMs = remainingMsUntil(deadlineUs);
    auto exchange = std::make_unique<Exchange>(
        impl_, resolver, newMessage(allowedUri(impl_->allowList, url).get(), request));
    impl_->exchangeStarted(exchange->cancellable.get());
    exchange->armBounds(impl_->bounds.connectMs, remainingMs);
    exchange->watchMessage();
    spdlog::debug("http: sending {} {}", request.method, url);
    Exchange::send(std::move(exchange), impl_->session.get());
  } catch (const HostError& e) {
    resolver.reject(e);
  }
  return std::move(task);
}

}  // namespace orvalia::host
