#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "core/http/Http.h"

namespace orvalia {

// One scripted answer of FakeHttp: a response, a failure (no response obtained) or none at all.
struct FakeReply {
  enum class Kind { RESPONSE, FAILURE, HOLD };
  Kind kind = Kind::RESPONSE;
  HttpResponse response;
  std::string failureText;   // FAILURE: the text of the HostError the call fails with
  std::int64_t delayMs = 0;  // > 0: answered that much later on the loop

  // A response with a Content-Type header (none when contentType is empty).
  static FakeReply status(int status, std::string body = "",
                          std::string contentType = "application/json");
  // A JSON response: status, "application/json", body.
  static FakeReply json(int status, std::string body) { return FakeReply::status(status, body); }
  // 204 without headers or body.
  static FakeReply noContent();
  // The call fails, as when no connection could be made.
  static FakeReply failure(std::string text = "connection refused");
  // The call stays pending until FakeHttp::answerHeld.
  static FakeReply hold();
  // The same answer, given ms later (virtual time).
  FakeReply after(std::int64_t ms) const;
};

// A request as the HTTP function received it.
struct RecordedRequest {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;

  // The first header with exactly this name (names are compared as sent).
  std::optional<std::string> header(const std::string& name) const;
};

// An HttpFunction that records every request exactly and answers from a script. Destroy it before
// the loop: pending held requests are failed at destruction.
class FakeHttp {
 public:
  explicit FakeHttp(EventLoop& loop) : loop_(loop) {}
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  // Queues an answer for the next request that no replyTo() answer takes.
  FakeHttp& reply(FakeReply reply);
  // Queues an answer for the next request whose URL ends with urlSuffix (checked before reply()).
  FakeHttp& replyTo(std::string urlSuffix, FakeReply reply);
  // The answer for every request once the queues are empty. Without it, such a request is a test
  // failure (and the call fails).
  FakeHttp& otherwise(FakeReply reply);

  // The function to hand to the client; it refers to this object.
  HttpFunction function();

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::size_t count() const { return requests_.size(); }
  // The latest request; a test failure (and an empty record) when there is none.
  const RecordedRequest& last() const;

  // Number of requests waiting on a hold() answer.
  std::size_t held() const { return held_.size(); }
  // Answers the oldest held request with reply (its delay is honoured).
  void answerHeld(FakeReply reply);

 private:
  struct Route {
    std::string urlSuffix;
    std::deque<FakeReply> replies;
  };
  FakeReply next(const std::string& url, const std::string& method);
  Task<HttpResponse> deliver(FakeReply reply);
  static void settle(const Resolver<HttpResponse>& resolver, const FakeReply& reply);

  EventLoop& loop_;
  std::vector<RecordedRequest> requests_;
  std::vector<Route> routes_;
  std::deque<FakeReply> replies_;
  std::optional<FakeReply> otherwise_;
  std::deque<Resolver<HttpResponse>> held_;
};

}  // namespace orvalia
