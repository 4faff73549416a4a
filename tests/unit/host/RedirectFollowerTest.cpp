#include "host/common/RedirectFollower.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

constexpr const char* ORIGIN = "https://servicio.redorvalia.app";

struct Sent {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  bool operator==(const Sent&) const = default;
};

// A service whose paths answer as the test says (200 otherwise), recording every hop.
class RedirectFollowerTest : public ::testing::Test {
 protected:
  Task<HttpResponse> fetch(std::string method, std::string path,
                           std::optional<std::string> body = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    request.body = std::move(body);
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    return RedirectFollower::fetch(
        allowList_, std::string(ORIGIN) + path, std::move(request),
        [this](const std::string& url, const HttpRequest& hop) {
          sent_.push_back({hop.method, url, hop.body});
          auto it = answers_.find(url.substr(std::string(ORIGIN).size()));
          HttpResponse response;
          response.status = 200;
          if (it != answers_.end()) {
            response.status = it->second.first;
            response.headers.emplace_back("Location", it->second.second);
          }
          return ready(std::move(response));
        },
        [](const std::string&, const std::string& location) {
          return location.starts_with("/") ? std::string(ORIGIN) + location : location;
        });
  }
  template <class T>
  void settle(Task<T>& task) {
    loop_.runUntilIdle();
    ASSERT_TRUE(task.done());
  }
  static std::string failure(Task<HttpResponse>& task) {
    try {
      task.get();
    } catch (const HostError& e) {
      return e.what();
    }
    return "";
  }

  VirtualLoop loop_;
  AllowList allowList_{ORIGIN};
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Sent> sent_;
};

TEST_F(RedirectFollowerTest, OnlyMethodKeepingRedirectsCarryAPostOnTheSameOrigin) {
  const std::string target = std::string(ORIGIN) + "/target";
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
    bool followed;  // else the exchange fails after the first hop
  };
  const Case cases[] = {
      {307, "POST", "{\"a\":1}", true},   {308, "POST", "{\"a\":1}", true},
      {307, "POST", std::nullopt, true},  {301, "POST", "{}", false},
      {302, "POST", "{}", false},         {303, "POST", "{}", false},
      {303, "POST", std::nullopt, false}, {301, "GET", std::nullopt, true},
      {302, "GET", std::nullopt, true},   {303, "GET", std::nullopt, true},
      {308, "GET", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    sent_.clear();
    answers_ = {{"/start", {c.status, "/target"}}};
    auto task = fetch(c.method, "/start", c.body);
    settle(task);
    const Sent first{c.method, std::string(ORIGIN) + "/start", c.body};
    if (c.followed) {
      EXPECT_EQ(task.get().status, 200);
      EXPECT_EQ(sent_, (std::vector<Sent>{first, {c.method, target, c.body}}));
    } else {
      EXPECT_NE(failure(task).find("not followed"), std::string::npos) << failure(task);
      EXPECT_EQ(sent_, std::vector<Sent>{first});
    }
  }
}

TEST_F(RedirectFollowerTest, ARedirectOffTheOriginOrWithoutEndFails) {
  const std::pair<std::pair<int, std::string>, const char*> cases[] = {
      {{307, "https://other.example/stolen"}, "outside the HTTP allow list"},
      {{308, "http://servicio.redorvalia.app/stolen"}, "outside the HTTP allow list"},
      {{302, "https://servicio.redorvalia.app:8443/stolen"}, "outside the HTTP allow list"},
      {{307, "/start"}, "too many redirects"},
  };
  for (const auto& [answer, why] : cases) {
    SCOPED_TRACE(answer.second);
    sent_.clear();
    answers_ = {{"/start", answer}};
    auto task = fetch("GET", "/start");
    settle(task);
    EXPECT_NE(failure(task).find(why), std::string::npos) << failure(task);
    for (const auto& s : sent_) EXPECT_TRUE(s.url.starts_with(std::string(ORIGIN) + "/")) << s.url;
  }
  EXPECT_EQ(sent_.size(), static_cast<std::size_t>(RedirectFollower::MAX_REDIRECTS + 1));
}

}  // namespace
}  // namespace orvalia::host
