#include "tests/fakes/FakeHttp.h"

#include <gtest/gtest.h>

#include "core/errors/Errors.h"

namespace orvalia {

FakeReply FakeReply::status(int status, std::string body, std::string contentType) {
  FakeReply reply;
  reply.response.status = status;
  if (!contentType.empty()) reply.response.headers.emplace_back("Content-Type", contentType);
  reply.response.body = std::move(body);
  return reply;
}

FakeReply FakeReply::noContent() {
  FakeReply reply;
  reply.response.status = 204;
  return reply;
}

FakeReply FakeReply::failure(std::string text) {
  FakeReply reply;
  reply.kind = Kind::FAILURE;
  reply.failureText = std::move(text);
  return reply;
}

FakeReply FakeReply::hold() {
  FakeReply reply;
  reply.kind = Kind::HOLD;
  return reply;
}

FakeReply FakeReply::after(std::int64_t ms) const {
  FakeReply copy = *this;
  copy.delayMs = ms;
  return copy;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

FakeHttp& FakeHttp::reply(FakeReply reply) {
  replies_.push_back(std::move(reply));
  return *this;
}

FakeHttp& FakeHttp::replyTo(std::string urlSuffix, FakeReply reply) {
  for (auto& route : routes_) {
    if (route.urlSuffix == urlSuffix) {
      route.replies.push_back(std::move(reply));
      return *this;
    }
  }
  routes_.push_back(Route{std::move(urlSuffix), {std::move(reply)}});
  return *this;
}

FakeHttp& FakeHttp::otherwise(FakeReply reply) {
  otherwise_ = std::move(reply);
  return *this;
}

HttpFunction FakeHttp::function() {
  return [this](std::string url, HttpRequest request) -> Task<HttpResponse> {
    requests_.push_back(RecordedRequest{url, request.method, request.headers, request.body});
    return deliver(next(url, request.method));
  };
}

const RecordedRequest& FakeHttp::last() const {
  static const RecordedRequest none;
  if (requests_.empty()) {
    ADD_FAILURE() << "FakeHttp: no request was made";
    return none;
  }
  return requests_.back();
}

FakeReply FakeHttp::next(const std::string& url, const std::string& method) {
  for (auto& route : routes_) {
    if (!route.replies.empty() && url.ends_with(route.urlSuffix)) {
      FakeReply reply = std::move(route.replies.front());
      route.replies.pop_front();
      return reply;
    }
  }
  if (!replies_.empty()) {
    FakeReply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }
  if (otherwise_) return *otherwise_;
  ADD_FAILURE() << "FakeHttp: no scripted answer for " << method << " " << url;
  return FakeReply::failure("no scripted answer");
}

void FakeHttp::settle(const Resolver<HttpResponse>& resolver, const FakeReply& reply) {
  if (reply.kind == FakeReply::Kind::FAILURE) {
    resolver.reject(HostError(reply.failureText));
  } else {
    resolver.resolve(reply.response);
  }
}

Task<HttpResponse> FakeHttp::deliver(FakeReply reply) {
  auto [task, resolver] = makePromise<HttpResponse>();
  if (reply.kind == FakeReply::Kind::HOLD) {
    held_.push_back(resolver);
  } else if (reply.delayMs > 0) {
    loop_.after(reply.delayMs, [resolver, reply] { settle(resolver, reply); });
  } else {
    settle(resolver, reply);
  }
  return std::move(task);
}

void FakeHttp::answerHeld(FakeReply reply) {
  if (held_.empty()) {
    ADD_FAILURE() << "FakeHttp: no held request to answer";
    return;
  }
  Resolver<HttpResponse> resolver = std::move(held_.front());
  held_.pop_front();
  if (reply.kind == FakeReply::Kind::HOLD) {
    held_.push_back(std::move(resolver));
  } else if (reply.delayMs > 0) {
    loop_.after(reply.delayMs, [resolver, reply] { settle(resolver, reply); });
  } else {
    settle(resolver, reply);
  }
}

}  // namespace orvalia
