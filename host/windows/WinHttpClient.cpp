#include "host/windows/WinHttpClient.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/errors/Errors.h"
#include "core/http/HttpBounds.h"
#include "host/common/RedirectFollower.h"
#include "host/windows/DetachedThread.h"
#include "host/windows/UserProxy.h"
#include "host/windows/Utf16.h"

namespace orvalia::host {

namespace {

constexpr int HTTPS_DEFAULT_PORT = 443;
constexpr DWORD READ_CHUNK_BYTES = 16384;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

std::string winHttpErrorText(DWORD code) {
  const char* what = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      what = "the request timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      what = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      what = "could not connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      what = "the connection was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      what = "the server's answer could not be read";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      what = "the secure connection was refused (certificate or TLS)";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
    case ERROR_INVALID_HANDLE:
      what = "the request was stopped";
      break;
    default:
      what = "the exchange failed";
  }
  return std::string(what) + " (WinHTTP error " + std::to_string(code) + ")";
}

// The target as WinHTTP reads the address: the request goes where this says, whatever our own
// parser thought.
struct CrackedUrl {
  UrlTarget target;
  std::wstring host;
  std::wstring pathAndQuery;
};

std::optional<CrackedUrl> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0 || parts.dwHostNameLength == 0) {
    return std::nullopt;
  }
  CrackedUrl out;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  std::string host = lower(narrow(out.host));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  out.target.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS  ? "https"
                      : parts.nScheme == INTERNET_SCHEME_HTTP ? "http"
                                                              : "other";
  out.target.host = host;
  out.target.port = parts.nPort;
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));  // a fragment never goes on the wire
  out.pathAndQuery = (path.empty() ? L"/" : path) + extra;
  return out;
}

// The address a Location header names, read against the address that answered.
std::string resolveLocation(const std::string& base, const std::string& location) {
  const auto schemeEnd = location.find("://");
  const auto firstDelimiter = location.find_first_of("/?#");
  if (schemeEnd != std::string::npos && schemeEnd < firstDelimiter) return location;
  const auto baseSchemeEnd = base.find("://");
  const std::string scheme = base.substr(0, baseSchemeEnd);
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  const auto pathStart = base.find('/', baseSchemeEnd + 3);
  const std::string origin = base.substr(0, pathStart);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string basePath = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  if (!location.empty() && location.front() == '?') return origin + basePath + location;
  return origin + basePath.substr(0, basePath.rfind('/') + 1) + location;
}

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

std::wstring takeGlobal(LPWSTR text) {
  std::wstring out = text != nullptr ? text : L"";
  if (text != nullptr) GlobalFree(text);
  return out;
}

// The user's Internet Options through WinHTTP; WPAD and PAC files are read by WinHTTP itself.
class SystemUserProxySource final : public UserProxySource {
 public:
  explicit SystemUserProxySource(HINTERNET session) : session_(session) {}

  std::optional<UserProxyConfig> currentUser() override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
    UserProxyConfig config;
    config.autoDetect = ie.fAutoDetect != FALSE;
    config.autoConfigUrl = takeGlobal(ie.lpszAutoConfigUrl);
    config.proxy = takeGlobal(ie.lpszProxy);
    config.bypass = takeGlobal(ie.lpszProxyBypass);
    return config;
  }

  std::optional<ProxyRoute> autoConfigured(const std::wstring& url, bool autoDetect,
                                           const std::wstring& autoConfigUrl) override {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!autoConfigUrl.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoConfigUrl.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session_, url.c_str(), &options, &info)) return std::nullopt;
    ProxyRoute route;
    std::wstring proxy = takeGlobal(info.lpszProxy);
    std::wstring bypass = takeGlobal(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) route = {proxy, bypass};
    return route;
  }

 private:
  HINTERNET session_;
};

HeaderList parseRawHeaders(const std::wstring& raw) {
  HeaderList headers;
  std::size_t start = raw.find(L"\r\n");  // past the status line
  while (start != std::wstring::npos) {
    start += 2;
    const std::size_t end = raw.find(L"\r\n", start);
    const std::wstring line = raw.substr(start, end == std::wstring::npos ? end : end - start);
    start = end;
    const std::size_t colon = line.find(L':');
    if (line.empty() || colon == std::wstring::npos || colon == 0) continue;
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == L' ' || line[valueStart] == L'\t')) {
      ++valueStart;
    }
    std::size_t valueEnd = line.size();
    while (valueEnd > valueStart && (line[valueEnd - 1] == L' ' || line[valueEnd - 1] == L'\t')) {
      --valueEnd;
    }
    headers.emplace_back(narrow(line.substr(0, colon)),
                         narrow(line.substr(valueStart, valueEnd - valueStart)));
  }
  return headers;
}

}  // namespace

// The WinHTTP session: shared by the client and every worker, closed by the last of them.
struct WinHttpClient::Session {
  HINTERNET handle = nullptr;
  ProxyMode proxyMode = ProxyMode::Automatic;
  ~Session() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// One exchange: filled in by its worker, read on the loop once delivered. The request handle is
// closed by whichever comes first: the worker when done, or the loop when it gives up (which
// makes the worker's blocking call return).
struct WinHttpClient::Exchange {
  // Input, fixed before the worker starts.
  std::wstring url;
  bool userProxy = false;  // the session has no proxy of its own: take the user's settings
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring method;
  std::wstring path;
  std::wstring headers;  // "Name: value\r\n" each; may hold the bearer token: wiped when done
  std::optional<std::string> body;
  // Output.
  bool answered = false;
  HttpResponse response;
  std::string failure;

  std::mutex mutex;
  HINTERNET request = nullptr;
  bool stopped = false;

  ~Exchange() { wipe(headers); }

  // Any thread: closes the request handle if the worker still has it open.
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    if (request != nullptr) WinHttpCloseHandle(std::exchange(request, nullptr));
  }
  // Worker: takes the request handle under our control; false when already stopped.
  bool adopt(HINTERNET handle) {
    std::lock_guard lock(mutex);
    if (stopped) {
      WinHttpCloseHandle(handle);
      return false;
    }
    request = handle;
    return true;
  }
  // Worker: closes the request handle unless the loop did.
  void release() {
    std::lock_guard lock(mutex);
    if (request != nullptr) WinHttpCloseHandle(std::exchange(request, nullptr));
  }

  // Worker: the blocking exchange.
  void run(HINTERNET session) {
    Handle connection(WinHttpConnect(session, host.c_str(), port, 0));
    if (connection.h == nullptr) {
      failure = "no answer: " + winHttpErrorText(GetLastError());
      return;
    }
    HINTERNET req =
        WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (req == nullptr) {
      failure = "no answer: " + winHttpErrorText(GetLastError());
      return;
    }
    if (!adopt(req)) {
      failure = "the request was stopped";
      return;
    }
    if (userProxy) {
      SystemUserProxySource source(session);
      ProxyRoute route = UserProxy::routeFor(source, url);
      if (!route.proxy.empty()) {
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.proxy.data(),
                                route.bypass.empty() ? nullptr : route.bypass.data()};
        WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
      }
    }
    transfer(req);
    release();
  }

  void transfer(HINTERNET req) {
    auto fail = [this] { failure = "no answer: " + winHttpErrorText(GetLastError()); };
    // No connection is kept for a later request: one that died while idle (sleep, a router,
    // a NAT table) would hold that request until its bound. The cost is a TCP and TLS handshake
    // for every exchange.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects) ||
        !WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
      return fail();
    }
    const int connectMs = static_cast<int>(HTTP_CONNECT_TIMEOUT_MS);
    const int requestMs = static_cast<int>(HTTP_REQUEST_TIMEOUT_MS);
    if (!WinHttpSetTimeouts(req, connectMs, connectMs, requestMs, requestMs)) return fail();

    const DWORD bodyBytes = body ? static_cast<DWORD>(body->size()) : 0;
    LPVOID bodyData = body && !body->empty() ? body->data() : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), bodyData, bodyBytes, bodyBytes,
                            0) ||
        !WinHttpReceiveResponse(req, nullptr)) {
      return fail();
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return fail();
    }
    response.status = static_cast<int>(status);
    size = 0;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (size > 0) {
      std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(size / sizeof(wchar_t));
        response.headers = parseRawHeaders(raw);
      }
    }
    if (!HttpResponse::statusHasNoBody(response.status)) {
      const std::string tooLong = "answer refused: longer than the limit of " +
                                  std::to_string(HTTP_MAX_ANSWER_BYTES) + " bytes";
      std::uint64_t announced = 0;
      size = sizeof announced;
      if (WinHttpQueryHeaders(req, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64,
                              WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size,
                              WINHTTP_NO_HEADER_INDEX) &&
          announced > HTTP_MAX_ANSWER_BYTES) {
        failure = tooLong;
        return;
      }
      std::vector<char> chunk(READ_CHUNK_BYTES);
      for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(req, chunk.data(), READ_CHUNK_BYTES, &read)) return fail();
        if (read == 0) break;
        // Closing the request with the rest unread ends its connection.
        if (response.body.size() + read > HTTP_MAX_ANSWER_BYTES) {
          failure = tooLong;
          return;
        }
        response.body.append(chunk.data(), read);
      }
    }
    answered = true;
  }
};

WinHttpClient::WinHttpClient(EventLoop& loop, AllowList allowList, std::string userAgent)
    : loop_(loop),
      allowList_(std::move(allowList)),
      userAgent_(std::move(userAgent)),
      session_(openSession()),
      inbox_(loop) {}

// WinHTTP keeps the connections of a session for reuse; a session of its own is the one way to
// start without them.
std::shared_ptr<WinHttpClient::Session> WinHttpClient::openSession() const {
  auto session = std::make_shared<Session>();
  const std::wstring agent = widen(userAgent_);
  const OpenedSession opened = openWithProxies([&agent](unsigned long accessType) -> void* {
    return WinHttpOpen(agent.c_str(), accessType, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       0);
  });
  session->handle = opened.handle;
  session->proxyMode = opened.proxyMode;
  if (session->handle == nullptr) return session;  // every fetch then fails with the reason
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session->handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  const int connectMs = static_cast<int>(HTTP_CONNECT_TIMEOUT_MS);
  const int requestMs = static_cast<int>(HTTP_REQUEST_TIMEOUT_MS);
  WinHttpSetTimeouts(session->handle, connectMs, connectMs, requestMs, requestMs);
  return session;
}

// The exchanges in flight hold the old session, which closes with the last of them.
void WinHttpClient::dropIdleConnections() {
  session_ = openSession();
}

WinHttpClient::OpenedSession WinHttpClient::openWithProxies(
    const std::function<void*(unsigned long accessType)>& open) {
  // The system's and the user's settings, WPAD and PAC files included (Windows 8.1 on).
  if (void* handle = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)) {
    return {handle, ProxyMode::Automatic};
  }
  // Older systems refuse it; each request then takes the user's settings itself.
  return {open(WINHTTP_ACCESS_TYPE_NO_PROXY), ProxyMode::UserSettings};
}

Task<std::string> WinHttpClient::proxyFor(std::string url) {
  if (session_->handle == nullptr) {
    return failed<std::string>(HostError("WinHTTP is not available"));
  }
  // The automatic choice does not tell which proxy it took; the user's settings are what it
  // reads first, so they name it. Reading them may fetch a PAC file: not on the loop thread.
  auto [task, resolver] = makePromise<std::string>();
  auto answer = std::make_shared<std::string>();
  const std::uint64_t id =
      inbox_.expect([resolver = resolver, answer]() mutable { resolver.resolve(*answer); });
  try {
    startDetachedThread(
        [session = session_, target = widen(url), answer, sender = inbox_.sender(), id]() mutable {
          SystemUserProxySource source(session->handle);
          *answer = narrow(UserProxy::routeFor(source, target).proxy);
          sender.deliver(id);
        });
  } catch (const std::system_error& e) {
    inbox_.withdraw(id);
    resolver.reject(HostError(std::string("no worker thread for the proxy look-up: ") + e.what()));
  }
  return std::move(task);
}

WinHttpClient::~WinHttpClient() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : pending) {
    loop_.cancel(p.timer);
    p.exchange->stop();
    p.resolver.reject(HostError("the HTTP client was shut down"));
  }
}

Task<HttpResponse> WinHttpClient::fetch(std::string url, HttpRequest request) {
  // One bound for the whole fetch, redirects included.
  const std::int64_t deadlineMs = loop_.nowMs() + HTTP_REQUEST_TIMEOUT_MS;
  return RedirectFollower::fetch(
      allowList_, std::move(url), std::move(request),
      [this, deadlineMs](const std::string& hop, const HttpRequest& hopRequest) {
        return sendOnce(hop, hopRequest, deadlineMs);
      },
      &resolveLocation);
}

Task<HttpResponse> WinHttpClient::sendOnce(const std::string& url, const HttpRequest& request,
                                           std::int64_t deadlineMs) {
  auto cracked = crack(widen(url));
  if (!cracked || !allowList_.allowsTarget(cracked->target)) {
    return failed<HttpResponse>(HostError("address not on the HTTP allow list: " + url));
  }
  if (session_->handle == nullptr) {
    return failed<HttpResponse>(HostError("WinHTTP is not available"));
  }
  const std::int64_t remainingMs = deadlineMs - loop_.nowMs();
  if (remainingMs <= 0) {
    return failed<HttpResponse>(HostError("no answer within the time limit"));
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->url = widen(url);
  exchange->userProxy = session_->proxyMode == ProxyMode::UserSettings;
  exchange->host = cracked->host;
  exchange->port = static_cast<INTERNET_PORT>(cracked->target.port);
  exchange->method = widen(request.method);
  exchange->path = cracked->pathAndQuery;
  for (const auto& [name, value] : request.headers) {
    std::wstring line;
    if (!toUtf16(name + ": " + value + "\r\n", line)) {
      return failed<HttpResponse>(HostError("header is not UTF-8 text: " + name));
    }
    exchange->headers += line;
    wipe(line);
  }
  exchange->body = request.body;

  auto [task, resolver] = makePromise<HttpResponse>();
  auto idSlot = std::make_shared<std::uint64_t>(0);
  const std::uint64_t id = inbox_.expect([this, idSlot] { finish(*idSlot); });
  *idSlot = id;
  const TimerId timer = loop_.after(remainingMs, [this, id] { expire(id); });
  pending_.emplace(id, Pending{resolver, exchange, timer});
  try {
    startDetachedThread([exchange, session = session_, sender = inbox_.sender(), id]() mutable {
      exchange->run(session->handle);
      sender.deliver(id);
    });
  } catch (const std::system_error& e) {
    inbox_.withdraw(id);
    pending_.erase(id);
    loop_.cancel(timer);
    resolver.reject(HostError(std::string("no worker thread for the request: ") + e.what()));
  }
  return std::move(task);
}

void WinHttpClient::finish(std::uint64_t id) {
  auto node = pending_.extract(id);
  if (node.empty()) return;
  Pending& p = node.mapped();
  loop_.cancel(p.timer);
  if (p.exchange->answered) {
    p.resolver.resolve(std::move(p.exchange->response));
  } else {
    p.resolver.reject(HostError(p.exchange->failure));
  }
}

void WinHttpClient::expire(std::uint64_t id) {
  auto node = pending_.extract(id);
  if (node.empty()) return;
  node.mapped().exchange->stop();
  node.mapped().resolver.reject(
      HostError("no answer within " + std::to_string(HTTP_REQUEST_TIMEOUT_MS) + " ms"));
}

}  // namespace orvalia::host
