#include "host/linux/SoupHttpClient.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/linux/GlibLoop.h"

namespace orvalia::host {
namespace {

// A TCP listener on 127.0.0.1 that only tells whether anyone connected.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (accepted_ >= 0) close(accepted_);
    close(fd_);
  }
  int port() const { return port_; }
  bool connectionWaiting() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // Takes the waiting connection and hangs up on it.
  void refuseWaiting() {
    accepted_ = accept(fd_, nullptr, nullptr);
    close(accepted_);
    accepted_ = -1;
  }

 private:
  int fd_ = -1;
  int accepted_ = -1;
  int port_ = 0;
};

// Runs the GLib main context until the condition holds; a bounded number of wake-ups, no clock.
template <class F>
bool iterateUntil(F condition) {
  for (int i = 0; i < 10000 && !condition(); ++i) g_main_context_iteration(nullptr, TRUE);
  return condition();
}

void drainMainContext() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(SoupHttpClientTest, AddressesOffTheAllowListFailWithoutAnyConnection) {
  GlibLoop loop;
  Listener listener;
  const std::string origin = "https://127.0.0.1:" + std::to_string(listener.port());
  SoupHttpClient http(AllowList(origin), "", "test");

  const std::string refused[] = {
      "http://127.0.0.1:" + std::to_string(listener.port()) + "/QuimbalRedOrvA/api",
      "https://127.0.0.1:" + std::to_string(listener.port()) +
          "@127.0.0.1:" + std::to_string(listener.port()) + "/",
      "https://localhost:" + std::to_string(listener.port()) + "/",
      "https://127.0.0.1:" + std::to_string(listener.port() == 65535 ? 1 : listener.port() + 1),
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    auto task = http.fetch(url, HttpRequest{"POST", {{"Authorization", "Bearer t"}}, "{}"});
    ASSERT_TRUE(task.done());  // refused before anything was started
    EXPECT_THROW(task.get(), HostError);
  }
  drainMainContext();
  EXPECT_FALSE(listener.connectionWaiting());

  // The same listener does see a request to the allowed origin (so the check above can fail).
  auto allowed = http.fetch(origin + "/QuimbalRedOrvA/api/mobile/estado", HttpRequest{});
  EXPECT_TRUE(iterateUntil([&] { return listener.connectionWaiting(); }));
  listener.refuseWaiting();
  EXPECT_TRUE(iterateUntil([&] { return allowed.done(); }));
  EXPECT_THROW(allowed.get(), HostError);  // no TLS answer: a failure, not a response
}

// A listener that takes the connection into its backlog and never says a word: the TLS handshake
// never ends. Whichever bound is the shorter must end the exchange, as a HostError naming it.
TEST(SoupHttpClientTest, ASilentPeerFailsWhenTheShorterBoundRunsOut) {
  struct Case {
    SoupHttpClient::Bounds bounds;
    std::int64_t expectedMs;
    const char* reason;
  };
  const Case cases[] = {
      // Long enough for the connection to reach the peer on a loaded machine: the address and
      // proxy lookups before it run on worker threads.
      {{1000, 5000}, 1000, "connecting took too long"},
      {{5000, 400}, 400, "the answer took too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    GlibLoop loop;
    Listener listener;
    const std::string origin = "https://127.0.0.1:" + std::to_string(listener.port());
    SoupHttpClient http(AllowList(origin), "", "test", c.bounds);
    const gint64 start = g_get_monotonic_time();
    auto task = http.fetch(origin + "/QuimbalRedOrvA/api/mobile/estado", HttpRequest{});
    ASSERT_TRUE(iterateUntil([&] { return task.done(); }));
    const auto elapsedMs = (g_get_monotonic_time() - start) / 1000;
    EXPECT_TRUE(listener.connectionWaiting());
    EXPECT_GE(elapsedMs, c.expectedMs);
    EXPECT_LT(elapsedMs, c.expectedMs + 1500);
    try {
      task.get();
      ADD_FAILURE() << "a silent peer gave a response";
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvalia::host
