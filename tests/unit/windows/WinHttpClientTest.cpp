#include "host/windows/WinHttpClient.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/windows/WinLoop.h"

namespace orvalia::host {
namespace {

// A port on which nothing listens in the test's prefix (the unit tests start no server).
constexpr int CLOSED_PORT = 1;
constexpr std::int64_t GUARD_MS = 30000;

std::string failureOf(Task<HttpResponse>& task) {
  try {
    task.get();
  } catch (const HostError& e) {
    return e.what();
  }
  return "no HostError";
}

TEST(WinHttpClient, AddressesOffTheAllowListAreRefusedBeforeAnythingIsSent) {
  WinLoop loop;
  WinHttpClient http(loop, AllowList("https://localhost:18443"), "orvalia-test");
  const char* cases[] = {
      "http://localhost:18443/QuimbalRedOrvA/api/mobile/estado",  // plain http to the service
      "https://localhost:18444/",                                 // another port
      "https://localhost/",                                       // default port 443
      "https://other.example:18443/",                             // another host
      "https://localhost.other.example:18443/",
      "https://user@localhost:18443/",  // user information
      "localhost:18443/x",              // not absolute
      "",
  };
  for (const char* url : cases) {
    auto task = http.fetch(url, HttpRequest{});
    // Refused synchronously: no worker was started, so no connection can have been opened.
    ASSERT_TRUE(task.done()) << url;
    EXPECT_EQ(failureOf(task).rfind("address not on the HTTP allow list: ", 0), 0u) << url;
  }
}

TEST(WinHttpClient, NoConnectionFailsTheTaskOnTheLoop) {
  WinLoop loop;
  const std::string origin = "https://localhost:" + std::to_string(CLOSED_PORT);
  WinHttpClient http(loop, AllowList(origin), "orvalia-test");
  HttpRequest request;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  request.body = "{}";
  auto task = http.fetch(origin + "/desktop/panico", request);
  EXPECT_FALSE(task.done());  // the exchange runs off the loop thread
  bool settledOnLoop = false;
  std::string failure;
  auto watch = [&](Task<HttpResponse> exchange) -> Task<void> {
    try {
      co_await std::move(exchange);
      failure = "answered";
    } catch (const HostError& e) {
      failure = e.what();
    }
    settledOnLoop = true;
    loop.quit(0);
  };
  auto watching = watch(std::move(task));
  loop.after(GUARD_MS, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(settledOnLoop);
  EXPECT_EQ(failure.rfind("no answer: ", 0), 0u) << failure;
}

TEST(WinHttpClient, ShuttingDownFailsTheExchangesInFlight) {
  WinLoop loop;
  auto http = std::make_unique<WinHttpClient>(
      loop, AllowList("https://localhost:" + std::to_string(CLOSED_PORT)), "orvalia-test");
  std::string failure;
  auto watch = [&](Task<HttpResponse> exchange) -> Task<void> {
    try {
      co_await std::move(exchange);
      failure = "answered";
    } catch (const HostError& e) {
      failure = e.what();
    }
    loop.quit(0);
  };
  auto watching = watch(http->fetch("https://localhost:1/", HttpRequest{}));
  http.reset();  // before the loop has taken any answer of the worker
  loop.after(GUARD_MS, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(failure, "the HTTP client was shut down");
}

}  // namespace
}  // namespace orvalia::host
