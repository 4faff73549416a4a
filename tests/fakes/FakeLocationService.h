#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/async/EventLoop.h"
#include "core/platform/LocationService.h"

namespace orvalia {

// A LocationService whose answers the test decides: automatically for new requests (after a
// delay on the loop), or by hand for a recorded request, as often and as late as the test likes.
class FakeLocationService final : public LocationService {
 public:
  struct Request {
    PositionOptions options;
    std::function<void(Position)> onPosition;
    std::function<void(PositionError)> onError;
  };

  explicit FakeLocationService(EventLoop& loop) : loop_(loop) {}

  void getCurrentPosition(const PositionOptions& options, std::function<void(Position)> onPosition,
                          std::function<void(PositionError)> onError) override;

  // How requests made from now on are answered (default: never, the test answers by hand).
  void respondWithPosition(Position position, std::int64_t delayMs = 0);
  void respondWithError(PositionError error, std::int64_t delayMs = 0);
  void respondByThrowing();  // getCurrentPosition throws at once (nothing is recorded)
  void respondNever();

  // Answers a recorded request by hand (default: the latest); a test failure when there is none.
  void answerPosition(Position position, std::optional<std::size_t> index = std::nullopt);
  void answerError(PositionError error, std::optional<std::size_t> index = std::nullopt);

  const std::vector<Request>& requests() const { return requests_; }
  std::size_t requestCount() const { return requests_.size(); }

 private:
  enum class Mode { NEVER, WITH_POSITION, WITH_ERROR, THROWING };
  Request* find(std::optional<std::size_t> index);

  EventLoop& loop_;
  Mode mode_ = Mode::NEVER;
  Position position_;
  PositionError error_;
  std::int64_t delayMs_ = 0;
  std::vector<Request> requests_;
};

}  // namespace orvalia
