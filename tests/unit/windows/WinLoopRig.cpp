#include "host/windows/WinLoop.h"
#include "tests/unit/host/LoopRig.h"

namespace orvalia::host {
namespace {

// Pumps the thread's message queue through WinLoop::run, as the host does.
class WinLoopRig final : public LoopRig {
 public:
  static constexpr int STOPPED = 0;
  static constexpr int LIMIT_REACHED = 1;

  EventLoop& loop() override { return loop_; }
  bool run(std::int64_t limitMs) override {
    const TimerId limit = loop_.after(limitMs, [this] { loop_.quit(LIMIT_REACHED); });
    const int status = loop_.run();
    loop_.cancel(limit);
    return status == STOPPED;
  }
  void stop() override { loop_.quit(STOPPED); }

 private:
  WinLoop loop_;
};

const LoopRealisation WIN_LOOP{"WinLoop", [] { return std::make_unique<WinLoopRig>(); }};

INSTANTIATE_TEST_SUITE_P(WinLoop, EventLoopContract, testing::Values(WIN_LOOP), realisationName);
INSTANTIATE_TEST_SUITE_P(WinLoop, CrossThreadLoopContract, testing::Values(WIN_LOOP),
                         realisationName);

}  // namespace

std::unique_ptr<LoopRig> makeNativeLoopRig() {
  return std::make_unique<WinLoopRig>();
}

}  // namespace orvalia::host
