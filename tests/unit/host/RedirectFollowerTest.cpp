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

std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << s.method << " " << s.url << " " << s.body.value_or("(no body)");
}

struct RedirectAnswer {
  int status;
  std::optional<std::string> location;
};

struct RedirectCase {
  const char* name;
  std::string method;
  std::optional<std::string> body;
  std::map<std::string, RedirectAnswer> answers;  // by path on ORIGIN; 200 for any other
  std::vector<std::string> hops;  // the paths the request went to, in order, from /start
  int status;                     // of the answer handed back, when there is one
  const char* failure;            // else a part of the failure
};

using Answers = std::map<std::string, RedirectAnswer>;
const std::optional<std::string> JSON_BODY = "{\"a\":1}";
const std::optional<std::string> NO_BODY;
const std::vector<std::string> MOVED = {"/start", "/target"};
const std::vector<std::string> STOPPED = {"/start"};
const Answers TWO_HOPS = {{"/start", {307, "/middle"}}, {"/middle", {308, "/target"}}};
Answers startAnswers(int status, std::optional<std::string> location = "/target") {
  return {{"/start", {status, std::move(location)}}};
}

const RedirectCase REDIRECT_CASES[] = {
    {"307 carries a POST", "POST", JSON_BODY, startAnswers(307), MOVED, 200, nullptr},
    {"308 carries a POST", "POST", JSON_BODY, startAnswers(308), MOVED, 200, nullptr},
    {"307 carries a bodyless POST", "POST", NO_BODY, startAnswers(307), MOVED, 200, nullptr},
    {"301 stops a POST", "POST", JSON_BODY, startAnswers(301), STOPPED, 0,
     "301 answer to a POST not followed"},
    {"302 stops a POST", "POST", JSON_BODY, startAnswers(302), STOPPED, 0, "not followed"},
    {"303 stops a POST", "POST", JSON_BODY, startAnswers(303), STOPPED, 0, "not followed"},
    {"303 stops a bodyless POST", "POST", NO_BODY, startAnswers(303), STOPPED, 0, "not followed"},
    {"303 stops a PUT", "PUT", JSON_BODY, startAnswers(303), STOPPED, 0, "not followed"},
    {"301 moves a GET", "GET", NO_BODY, startAnswers(301), MOVED, 200, nullptr},
    {"302 moves a GET", "GET", NO_BODY, startAnswers(302), MOVED, 200, nullptr},
    {"303 moves a GET", "GET", NO_BODY, startAnswers(303), MOVED, 200, nullptr},
    {"308 moves a GET", "GET", NO_BODY, startAnswers(308), MOVED, 200, nullptr},
    {"302 moves a HEAD", "HEAD", NO_BODY, startAnswers(302), MOVED, 200, nullptr},
    {"an absolute Location", "GET", NO_BODY, startAnswers(302, std::string(ORIGIN) + "/target"),
     MOVED, 200, nullptr},
    {"hop after hop", "POST", JSON_BODY, TWO_HOPS, {"/start", "/middle", "/target"}, 200, nullptr},
    {"no Location", "GET", NO_BODY, startAnswers(302, std::nullopt), STOPPED, 302, nullptr},
    {"304 is not a redirect", "GET", NO_BODY, startAnswers(304), STOPPED, 304, nullptr},
    {"300 is not a redirect", "GET", NO_BODY, startAnswers(300), STOPPED, 300, nullptr},
    {"to another host", "GET", NO_BODY, startAnswers(307, "https://other.example/stolen"), STOPPED,
     0, "redirect outside the HTTP allow list refused: https://other.example/stolen"},
    {"to plain http", "POST", JSON_BODY, startAnswers(308, "http://servicio.redorvalia.app/stolen"),
     STOPPED, 0, "redirect outside the HTTP allow list"},
    {"to another port", "GET", NO_BODY,
     startAnswers(302, "https://servicio.redorvalia.app:8443/stolen"), STOPPED, 0,
     "redirect outside the HTTP allow list"},
    {"without end", "GET", NO_BODY, startAnswers(307, "/start"),
     std::vector<std::string>(RedirectFollower::MAX_REDIRECTS + 1, "/start"), 0,
     "too many redirects"},
};

// Each case against a service whose paths answer as it says, recording every hop.
TEST(RedirectFollowerTest, FollowsOnlyWhatKeepsMethodAndAllowList) {
  VirtualLoop loop;
  const AllowList allowList{ORIGIN};
  for (const RedirectCase& c : REDIRECT_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<Sent> sent;
    HttpRequest request;
    request.method = c.method;
    request.body = c.body;
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    auto task = RedirectFollower::fetch(
        allowList, std::string(ORIGIN) + "/start", std::move(request),
        [&](const std::string& url, const HttpRequest& hop) {
          sent.push_back({hop.method, url, hop.body});
          HttpResponse response;
          response.status = 200;
          if (auto it = c.answers.find(url.substr(std::string(ORIGIN).size()));
              it != c.answers.end()) {
            response.status = it->second.status;
            if (it->second.location)
              response.headers.emplace_back("Location", *it->second.location);
          }
          return ready(std::move(response));
        },
        [](const std::string&, const std::string& location) {
          return location.starts_with("/") ? std::string(ORIGIN) + location : location;
        });
    loop.runUntilIdle();
    ASSERT_TRUE(task.done());

    std::vector<Sent> hops;
    for (const auto& path : c.hops) hops.push_back({c.method, std::string(ORIGIN) + path, c.body});
    EXPECT_EQ(sent, hops);
    if (c.failure == nullptr) {
      EXPECT_EQ(task.get().status, c.status);
    } else {
      try {
        task.get();
        ADD_FAILURE() << "settled without failing";
      } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
      }
    }
  }
}

TEST(RedirectFollowerTest, AStartOffTheListSendsNothing) {
  VirtualLoop loop;
  bool sent = false;
  auto task = RedirectFollower::fetch(
      AllowList{ORIGIN}, "https://other.example/start", HttpRequest{},
      [&](const std::string&, const HttpRequest&) {
        sent = true;
        return ready(HttpResponse{});
      },
      [](const std::string&, const std::string& location) { return location; });
  loop.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_FALSE(sent);
  try {
    task.get();
    ADD_FAILURE() << "settled without failing";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), "address not on the HTTP allow list: https://other.example/start");
  }
}

}  // namespace
}  // namespace orvalia::host
