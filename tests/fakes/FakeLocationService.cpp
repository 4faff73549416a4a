#include "tests/fakes/FakeLocationService.h"

#include <gtest/gtest.h>

#include "core/errors/Errors.h"

namespace orvalia {

void FakeLocationService::getCurrentPosition(const PositionOptions& options,
                                             std::function<void(Position)> onPosition,
                                             std::function<void(PositionError)> onError) {
  if (mode_ == Mode::THROWING) throw HostError("location request refused");
  requests_.push_back(Request{options, onPosition, onError});
  // Answers come later on the loop, never inside the request, as the real service does.
  if (mode_ == Mode::WITH_POSITION) {
    loop_.after(delayMs_, [onPosition, position = position_] { onPosition(position); });
  } else if (mode_ == Mode::WITH_ERROR) {
    loop_.after(delayMs_, [onError, error = error_] { onError(error); });
  }
}

void FakeLocationService::respondWithPosition(Position position, std::int64_t delayMs) {
  mode_ = Mode::WITH_POSITION;
  position_ = position;
  delayMs_ = delayMs;
}

void FakeLocationService::respondWithError(PositionError error, std::int64_t delayMs) {
  mode_ = Mode::WITH_ERROR;
  error_ = error;
  delayMs_ = delayMs;
}

void FakeLocationService::respondByThrowing() {
  mode_ = Mode::THROWING;
}

void FakeLocationService::respondNever() {
  mode_ = Mode::NEVER;
}

FakeLocationService::Request* FakeLocationService::find(std::optional<std::size_t> index) {
  if (requests_.empty() || (index && *index >= requests_.size())) {
    ADD_FAILURE() << "FakeLocationService: no such request";
    return nullptr;
  }
  return &requests_[index.value_or(requests_.size() - 1)];
}

void FakeLocationService::answerPosition(Position position, std::optional<std::size_t> index) {
  // A copy: the handler may lead to new requests, which move the recorded ones.
  if (Request* request = find(index)) std::function<void(Position)>(request->onPosition)(position);
}

void FakeLocationService::answerError(PositionError error, std::optional<std::size_t> index) {
  if (Request* request = find(index)) std::function<void(PositionError)>(request->onError)(error);
}

}  // namespace orvalia
