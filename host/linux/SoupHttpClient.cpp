#include "host/linux/SoupHttpClient.h"

#include <libsoup/soup.h>
#include <malloc.h>
#include <spdlog/spdlog.h>

#include <algorithm>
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

std::string resolveLocation(const std::string& base, const std::string& location) {
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base.c_str(), location.c_str(),
                                          static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (resolved == nullptr) {
    std::string why = error != nullptr ? error->message : "unreadable address";
    g_clear_error(&error);
    throw HostError("redirect to an unreadable address: " + why);
  }
  std::string out = resolved;
  g_free(resolved);
  return out;
}

}  // namespace

struct SoupHttpClient::Impl {
  AllowList allowList;
  Bounds bounds;
  std::string userAgent;
  TrustDatabase trust;
  SoupSession* session = nullptr;
  std::set<GCancellable*> inFlight;
  guint quietTimer = 0;

  // One message in flight; owned by the send callback.
  struct Exchange {
    std::weak_ptr<Impl>* owner;
    Resolver<HttpResponse> resolver;
    SoupMessage* msg;
    GCancellable* cancellable;
    bool leftAllowList = false;
    const char* timedOut = nullptr;  // which bound ran out
    guint connectTimer = 0;
    guint requestTimer = 0;
    GInputStream* stream = nullptr;  // the answer's body while it is read
    HttpResponse response = {};

    void stopTimers() {
      if (connectTimer != 0) g_source_remove(connectTimer);
      if (requestTimer != 0) g_source_remove(requestTimer);
      connectTimer = requestTimer = 0;
    }
  };

  Impl(AllowList list, std::string caFile, std::string agent, Bounds b)
      : allowList(std::move(list)),
        bounds(b),
        userAgent(std::move(agent)),
        trust(TrustDatabase::systemBundle(), std::move(caFile)),
        session(newSession()) {}
  ~Impl() {
    if (quietTimer != 0) g_source_remove(quietTimer);
    g_object_unref(session);
  }

  SoupSession* newSession() const {
    // The session's own I/O timeout (seconds) stays above ours, so ours decide.
    const auto ioTimeoutS = static_cast<guint>(bounds.requestMs / 1000 + 5);
    return soup_session_new_with_options("user-agent", userAgent.c_str(), "timeout", ioTimeoutS,
                                         "idle-timeout", IDLE_CONNECTION_S, "tls-database",
                                         trust.database(), nullptr);
  }

  // Exchanges in flight keep the old session, and their connections, until they end.
  void dropIdleConnections() {
    SoupSession* old = std::exchange(session, newSession());
    g_object_unref(old);
  }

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
  GProxyResolver* proxies = soup_session_get_proxy_resolver(impl_->session);
  if (proxies == nullptr) proxies = g_proxy_resolver_get_default();
  g_proxy_resolver_lookup_async(
      proxies, url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Resolver<std::string>*>(data);
        GError* error = nullptr;
        char** found = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
        if (found == nullptr) {
          r->reject(HostError("proxy look-up failed: " +
                              std::string(error != nullptr ? error->message : "unknown")));
        } else {
          // The first entry is the one a connection tries first.
          const std::string first = found[0] != nullptr ? found[0] : "direct://";
          r->resolve(first == "direct://" ? "" : first);
        }
        g_strfreev(found);
        g_clear_error(&error);
        delete r;
      },
      new Resolver<std::string>(resolver));
  return std::move(task);
}

Task<HttpResponse> SoupHttpClient::sendOnce(const std::string& url, const HttpRequest& request,
                                            std::int64_t deadlineUs) {
  auto [task, resolver] = makePromise<HttpResponse>();
  // Rounded up: the attempt is never cut before its bound.
  const std::int64_t remainingMs = (deadlineUs - g_get_monotonic_time() + 999) / 1000;
  if (remainingMs <= 0) {
    resolver.reject(HostError("no answer: the attempt's time ran out during its redirects"));
    return std::move(task);
  }
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri == nullptr) {
    resolver.reject(HostError("unreadable address: " + std::string(error->message)));
    g_clear_error(&error);
    return std::move(task);
  }
  auto target = targetOf(uri);
  if (!target || !impl_->allowList.allowsTarget(*target)) {
    g_uri_unref(uri);
    resolver.reject(HostError("address not on the HTTP allow list: " + url));
    return std::move(task);
  }
  SoupMessage* msg = soup_message_new_from_uri(request.method.c_str(), uri);
  g_uri_unref(uri);
  // libsoup opens a new connection for every request whose method is not idempotent unless told
  // otherwise; an open connection to the service is reused for those too. Nothing is sent twice
  // because of it: libsoup resends a request on its own only for idempotent methods, and one that
  // failed on a connection the service had closed fails like any other failure of the network.
  soup_message_add_flags(
      msg, static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_IDEMPOTENT));
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request.body) {
    GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(msg, nullptr, bytes);  // keeps our Content-Type
    g_bytes_unref(bytes);
  }

  auto* exchange =
      new Impl::Exchange{new std::weak_ptr<Impl>(impl_), resolver, msg, g_cancellable_new()};
  impl_->exchangeStarted(exchange->cancellable);

  // A service that accepts and then stays silent must not hold the caller: each bound cancels
  // the exchange, and the callback below reports which one ran out.
  const auto armTimer = [exchange](std::int64_t ms, const char* which, guint Impl::Exchange::*id) {
    struct Arm {
      Impl::Exchange* ex;
      const char* which;
      guint Impl::Exchange::*id;
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          auto* arm = static_cast<Arm*>(data);
          arm->ex->*arm->id = 0;
          if (arm->ex->timedOut == nullptr) arm->ex->timedOut = arm->which;
          g_cancellable_cancel(arm->ex->cancellable);
          return G_SOURCE_REMOVE;
        },
        new Arm{exchange, which, id}, +[](gpointer data) { delete static_cast<Arm*>(data); });
  };
  // Past the attempt's deadline the request bound speaks for the whole attempt.
  if (impl_->bounds.connectMs < remainingMs) {
    exchange->connectTimer = armTimer(impl_->bounds.connectMs, "connecting took too long",
                                      &Impl::Exchange::connectTimer);
  }
  exchange->requestTimer =
      armTimer(remainingMs, "the answer took too long", &Impl::Exchange::requestTimer);
  // The request is on the wire once its headers are written: the connection (TLS included) is
  // made, and only the whole-request bound is left.
  g_signal_connect(msg, "network-event",
                   G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer) {
                     if (event == G_SOCKET_CLIENT_RESOLVED) spdlog::debug("http: resolved");
                     if (event == G_SOCKET_CLIENT_CONNECTED) spdlog::debug("http: connected");
                     if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) {
                       spdlog::debug("http: TLS handshake done");
                     }
                   }),
                   nullptr);
  g_signal_connect(
      msg, "wrote-body",
      G_CALLBACK(+[](SoupMessage*, gpointer) { spdlog::debug("http: request written"); }), nullptr);
  g_signal_connect(msg, "wrote-headers", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                     auto* ex = static_cast<Impl::Exchange*>(data);
                     if (ex->connectTimer != 0) g_source_remove(ex->connectTimer);
                     ex->connectTimer = 0;
                   }),
                   exchange);

  // Nothing but a redirect would restart the message, and those are off; still, never let a
  // restarted message go anywhere else.
  g_signal_connect(msg, "restarted", G_CALLBACK(+[](SoupMessage* m, gpointer data) {
                     auto* ex = static_cast<Impl::Exchange*>(data);
                     auto impl = ex->owner->lock();
                     auto t = targetOf(soup_message_get_uri(m));
                     if (!impl || !t || !impl->allowList.allowsTarget(*t)) {
                       ex->leftAllowList = true;
                       g_cancellable_cancel(ex->cancellable);
                     }
                   }),
                   exchange);

  spdlog::debug("http: sending {} {}", request.method, url);
  soup_session_send_async(impl_->session, msg, G_PRIORITY_DEFAULT, exchange->cancellable,
                          &SoupHttpClient::onHeaders, exchange);
  return std::move(task);
}

void SoupHttpClient::finishExchange(void* data, const std::string* failure) {
  auto* ex = static_cast<Impl::Exchange*>(data);
  ex->stopTimers();
  if (auto impl = ex->owner->lock()) impl->exchangeEnded(ex->cancellable, impl);
  if (ex->stream != nullptr) {
    // Cancelled first, so that an answer left unread ends its connection instead of being read
    // to its end for the connection's sake.
    if (failure != nullptr) g_cancellable_cancel(ex->cancellable);
    g_input_stream_close(ex->stream, nullptr, nullptr);
    g_object_unref(ex->stream);
  }
  if (failure != nullptr) {
    ex->resolver.reject(HostError(*failure));
  } else {
    ex->resolver.resolve(std::move(ex->response));
  }
  g_signal_handlers_disconnect_by_data(ex->msg, ex);
  g_object_unref(ex->msg);
  g_object_unref(ex->cancellable);
  delete ex->owner;
  delete ex;
}

namespace {
std::string failureOf(bool leftAllowList, const char* timedOut, GError* err) {
  if (leftAllowList) return "request left the HTTP allow list and was stopped";
  if (timedOut != nullptr) return std::string("no answer: ") + timedOut;
  return "no answer: " + std::string(err != nullptr ? err->message : "unknown");
}
}  // namespace

void SoupHttpClient::onHeaders(GObject* source, GAsyncResult* result, void* data) {
  auto* ex = static_cast<Impl::Exchange*>(data);
  GError* err = nullptr;
  ex->stream = soup_session_send_finish(SOUP_SESSION(source), result, &err);
  if (ex->stream == nullptr || ex->leftAllowList) {
    const std::string why = failureOf(ex->leftAllowList, ex->timedOut, err);
    g_clear_error(&err);
    return finishExchange(ex, &why);
  }
  ex->response.status = static_cast<int>(soup_message_get_status(ex->msg));
  SoupMessageHeaders* headers = soup_message_get_response_headers(ex->msg);
  soup_message_headers_foreach(
      headers,
      +[](const char* name, const char* value, gpointer out) {
        static_cast<HeaderList*>(out)->emplace_back(name, value);
      },
      &ex->response.headers);
  if (HttpResponse::statusHasNoBody(ex->response.status)) return finishExchange(ex, nullptr);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
          HTTP_MAX_ANSWER_BYTES) {
    const std::string why = "answer refused: its announced length is over the limit of " +
                            std::to_string(HTTP_MAX_ANSWER_BYTES) + " bytes";
    return finishExchange(ex, &why);
  }
  g_input_stream_read_bytes_async(ex->stream, READ_CHUNK_BYTES, G_PRIORITY_DEFAULT, ex->cancellable,
                                  &SoupHttpClient::onBody, ex);
}

void SoupHttpClient::onBody(GObject* source, GAsyncResult* result, void* data) {
  auto* ex = static_cast<Impl::Exchange*>(data);
  GError* err = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &err);
  if (chunk == nullptr || ex->leftAllowList) {
    const std::string why = failureOf(ex->leftAllowList, ex->timedOut, err);
    g_clear_error(&err);
    if (chunk != nullptr) g_bytes_unref(chunk);
    return finishExchange(ex, &why);
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    return finishExchange(ex, nullptr);
  }
  if (ex->response.body.size() + size > HTTP_MAX_ANSWER_BYTES) {
    g_bytes_unref(chunk);
    const std::string why = "answer refused: longer than the limit of " +
                            std::to_string(HTTP_MAX_ANSWER_BYTES) + " bytes";
    return finishExchange(ex, &why);
  }
  ex->response.body.append(bytes, size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(ex->stream, READ_CHUNK_BYTES, G_PRIORITY_DEFAULT, ex->cancellable,
                                  &SoupHttpClient::onBody, ex);
}

}  // namespace orvalia::host
