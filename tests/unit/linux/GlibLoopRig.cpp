#include <glib.h>

#include "host/linux/GlibLoop.h"
#include "tests/fakes/posix/LoopPump.h"
#include "tests/unit/host/LoopRig.h"

namespace orvalia::host {
namespace {

// Iterates the thread's default main context, as the host's GTK and GIO main loop does.
class GlibLoopRig final : public LoopRig {
 public:
  EventLoop& loop() override { return loop_; }
  bool run(std::int64_t limitMs) override {
    test::pumpUntil([this] { return stopped_; }, limitMs);
    return std::exchange(stopped_, false);
  }
  void stop() override { stopped_ = true; }

 private:
  GlibLoop loop_;
  bool stopped_ = false;
};

const LoopRealisation GLIB_LOOP{"GlibLoop", [] { return std::make_unique<GlibLoopRig>(); }};

INSTANTIATE_TEST_SUITE_P(GlibLoop, EventLoopContract, testing::Values(GLIB_LOOP), realisationName);
INSTANTIATE_TEST_SUITE_P(GlibLoop, CrossThreadLoopContract, testing::Values(GLIB_LOOP),
                         realisationName);

}  // namespace

std::unique_ptr<LoopRig> makeNativeLoopRig() {
  return std::make_unique<GlibLoopRig>();
}

}  // namespace orvalia::host
