#include "tests/tools/ProbeOs.h"

#include <malloc.h>

#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"
#include "tests/fakes/posix/LoopPump.h"

namespace orvalia::test {
namespace {

// The Secret Service of the session bus, on the default main context as the program runs it.
// GLib's own slice cache counts as heap in use unless G_SLICE=always-malloc.
class LinuxProbeOs final : public ProbeOs {
 public:
  host::SecretStore& store() override { return store_; }
  bool runUntil(const std::function<bool()>& done, std::int64_t limitMs) override {
    return pumpUntil(done, limitMs);
  }
  std::size_t heapInUse() override { return mallinfo2().uordblks; }

 private:
  host::GlibLoop loop_;
  host::SecretServiceStore store_{loop_};
};

}  // namespace

std::unique_ptr<ProbeOs> makeProbeOs() {
  return std::make_unique<LinuxProbeOs>();
}

}  // namespace orvalia::test
