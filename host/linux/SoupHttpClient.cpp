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
                                         "tls-database", trust.database(), nullptr);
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
  return RedirectFollower::fetch(
      impl_->allowList, std::move(url), std::move(request),
      [this](const std::string& hop, const HttpRequest& hopRequest) {
        return sendOnce(hop, hopRequest);
      },
      &resolveLocation);
}

Task<HttpResponse> SoupHttpClient::sendOnce(const std::string& url, const HttpRequest& request) {
  auto [task, resolver] = makePromise<HttpResponse>();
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
  exchange->connectTimer =
      armTimer(impl_->bounds.connectMs, "connecting took too long", &Impl::Exchange::connectTimer);
  exchange->requestTimer =
      armTimer(impl_->bounds.requestMs, "the answer took too long", &Impl::Exchange::requestTimer);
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
  soup_session_send_and_read_async(
      impl_->session, msg, G_PRIORITY_DEFAULT, exchange->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* ex = static_cast<Impl::Exchange*>(data);
        GError* err = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &err);
        ex->stopTimers();
        if (auto impl = ex->owner->lock()) impl->exchangeEnded(ex->cancellable, impl);
        if (ex->leftAllowList) {
          ex->resolver.reject(HostError("request left the HTTP allow list and was stopped"));
        } else if (ex->timedOut != nullptr && body == nullptr) {
          ex->resolver.reject(HostError(std::string("no answer: ") + ex->timedOut));
        } else if (body == nullptr) {
          ex->resolver.reject(
              HostError("no answer: " + std::string(err != nullptr ? err->message : "unknown")));
        } else {
          HttpResponse response;
          response.status = static_cast<int>(soup_message_get_status(ex->msg));
          soup_message_headers_foreach(
              soup_message_get_response_headers(ex->msg),
              +[](const char* name, const char* value, gpointer out) {
                static_cast<HeaderList*>(out)->emplace_back(name, value);
              },
              &response.headers);
          if (!HttpResponse::statusHasNoBody(response.status)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
            if (data != nullptr) response.body.assign(data, size);
          }
          ex->resolver.resolve(std::move(response));
        }
        if (body != nullptr) g_bytes_unref(body);
        g_clear_error(&err);
        g_signal_handlers_disconnect_by_data(ex->msg, ex);
        g_object_unref(ex->msg);
        g_object_unref(ex->cancellable);
        delete ex->owner;
        delete ex;
      },
      exchange);
  return std::move(task);
}

}  // namespace orvalia::host
