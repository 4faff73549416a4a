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
  std::string start;                              // a path on ORIGIN, or a whole address
  std::map<std::string, RedirectAnswer> answers;  // by path on ORIGIN; 200 for any other
  std::vector<std::string> hops;                  // the paths the request went to, in order
  int status;                                     // of the answer handed back, when there is one
  const char* failure;                            // else a part of the failure
};

std::vector<std::string> startTimes(int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), "/start");
}

const std::optional<std::string> JSON_BODY = "{\"a\":1}";

const RedirectCase REDIRECT_CASES[] = {
    {"307 carries a POST",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {307, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"308 carries a POST",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {308, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"307 carries a bodyless POST",
     "POST",
     std::nullopt,
     "/start",
     {{"/start", {307, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"301 stops a POST",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {301, "/target"}}},
     {"/start"},
     0,
     "301 answer to a POST not followed"},
    {"302 stops a POST",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {302, "/target"}}},
     {"/start"},
     0,
     "not followed"},
    {"303 stops a POST",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {303, "/target"}}},
     {"/start"},
     0,
     "not followed"},
    {"303 stops a bodyless POST",
     "POST",
     std::nullopt,
     "/start",
     {{"/start", {303, "/target"}}},
     {"/start"},
     0,
     "not followed"},
    {"303 stops a PUT",
     "PUT",
     JSON_BODY,
     "/start",
     {{"/start", {303, "/target"}}},
     {"/start"},
     0,
     "not followed"},
    {"301 moves a GET",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {301, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"302 moves a GET",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {302, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"303 moves a GET",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {303, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"308 moves a GET",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {308, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"302 moves a HEAD",
     "HEAD",
     std::nullopt,
     "/start",
     {{"/start", {302, "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"an absolute Location on the origin",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {302, std::string(ORIGIN) + "/target"}}},
     {"/start", "/target"},
     200,
     nullptr},
    {"hops one after the other",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {307, "/middle"}}, {"/middle", {308, "/target"}}},
     {"/start", "/middle", "/target"},
     200,
     nullptr},
    {"a redirect without Location is the answer",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {302, std::nullopt}}},
     {"/start"},
     302,
     nullptr},
    {"304 is not a redirect",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {304, "/target"}}},
     {"/start"},
     304,
     nullptr},
    {"300 is not a redirect",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {300, "/target"}}},
     {"/start"},
     300,
     nullptr},
    {"to another host",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {307, "https://other.example/stolen"}}},
     {"/start"},
     0,
     "redirect outside the HTTP allow list refused: https://other.example/stolen"},
    {"to plain http",
     "POST",
     JSON_BODY,
     "/start",
     {{"/start", {308, "http://servicio.redorvalia.app/stolen"}}},
     {"/start"},
     0,
     "redirect outside the HTTP allow list"},
    {"to another port",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {302, "https://servicio.redorvalia.app:8443/stolen"}}},
     {"/start"},
     0,
     "redirect outside the HTTP allow list"},
    {"without end",
     "GET",
     std::nullopt,
     "/start",
     {{"/start", {307, "/start"}}},
     startTimes(RedirectFollower::MAX_REDIRECTS + 1),
     0,
     "too many redirects"},
    {"a start off the list",
     "GET",
     std::nullopt,
     "https://other.example/start",
     {},
     {},
     0,
     "address not on the HTTP allow list: https://other.example/start"},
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
    const std::string start = c.start.starts_with("/") ? std::string(ORIGIN) + c.start : c.start;
    auto task = RedirectFollower::fetch(
        allowList, start, std::move(request),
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

}  // namespace
}  // namespace orvalia::host
