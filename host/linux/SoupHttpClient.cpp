#include "host/linux/SoupHttpClient.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "core/errors/Errors.h"
#include "host/common/RedirectFollower.h"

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
  std::string extraCaFile;
  Bounds bounds;
  SoupSession* session = nullptr;
  GTlsDatabase* extraCa = nullptr;
  bool extraCaFailureLogged = false;
  std::set<GCancellable*> inFlight;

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

  Impl(AllowList list, std::string caFile, Bounds b)
      : allowList(std::move(list)), extraCaFile(std::move(caFile)), bounds(b) {}
  ~Impl() {
    if (extraCa != nullptr) g_object_unref(extraCa);
  }

  GTlsDatabase* extraDatabase() {
    if (extraCa != nullptr || extraCaFile.empty()) return extraCa;
    GError* error = nullptr;
    extraCa = g_tls_file_database_new(extraCaFile.c_str(), &error);
    if (extraCa == nullptr && !extraCaFailureLogged) {
      spdlog::warn("extra CA file {} not usable: {}", extraCaFile,
                   error != nullptr ? error->message : "unknown error");
      extraCaFailureLogged = true;
    }
    g_clear_error(&error);
    return extraCa;
  }

  // Called only when the system store did not verify the peer. Accepts the certificate when the
  // only complaint was an unknown CA and the extra CAs verify the chain for this host in full.
  bool acceptWithExtraCa(SoupMessage* msg, GTlsCertificate* peer, GTlsCertificateFlags errors) {
    if ((errors & ~G_TLS_CERTIFICATE_UNKNOWN_CA) != 0) return false;
    GTlsDatabase* db = extraDatabase();
    if (db == nullptr) return false;
    GUri* uri = soup_message_get_uri(msg);
    int port = g_uri_get_port(uri);
    GSocketConnectable* identity = g_network_address_new(
        g_uri_get_host(uri), static_cast<guint16>(port < 0 ? HTTPS_DEFAULT_PORT : port));
    GError* error = nullptr;
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    const bool ok = error == nullptr && flags == 0;
    if (!ok) spdlog::warn("server certificate refused (flags {:#x})", static_cast<unsigned>(flags));
    g_clear_error(&error);
    return ok;
  }
};

SoupHttpClient::SoupHttpClient(AllowList allowList, std::string extraCaFile, std::string userAgent,
                               Bounds bounds)
    : impl_(std::make_shared<Impl>(std::move(allowList), std::move(extraCaFile), bounds)) {
  // The session's own I/O timeout (seconds) stays above ours, so ours decide.
  const auto ioTimeoutS = static_cast<guint>(bounds.requestMs / 1000 + 5);
  impl_->session = soup_session_new_with_options("user-agent", userAgent.c_str(), "timeout",
                                                 ioTimeoutS, nullptr);
}

SoupHttpClient::~SoupHttpClient() {
  for (GCancellable* c : impl_->inFlight) g_cancellable_cancel(c);
  g_object_unref(impl_->session);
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
  impl_->inFlight.insert(exchange->cancellable);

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

  g_signal_connect(msg, "accept-certificate",
                   G_CALLBACK(+[](SoupMessage* m, GTlsCertificate* peer,
                                  GTlsCertificateFlags errors, gpointer data) -> gboolean {
                     auto* ex = static_cast<Impl::Exchange*>(data);
                     auto impl = ex->owner->lock();
                     return impl && impl->acceptWithExtraCa(m, peer, errors) ? TRUE : FALSE;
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
        if (auto impl = ex->owner->lock()) impl->inFlight.erase(ex->cancellable);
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
