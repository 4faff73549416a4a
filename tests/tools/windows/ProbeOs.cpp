#include "tests/tools/ProbeOs.h"

#include <malloc.h>

#include "host/windows/WinCredentialStore.h"
#include "host/windows/WinLoop.h"
#include "tests/fakes/windows/LoopPump.h"

namespace orvalia::test {
namespace {

// The credential store of the Windows user (or Wine prefix), on the program's message loop.
class WindowsProbeOs final : public ProbeOs {
 public:
  host::SecretStore& store() override { return store_; }
  bool runUntil(const std::function<bool()>& done, std::int64_t limitMs) override {
    return pumpUntil(loop_, done, limitMs);
  }
  std::size_t heapInUse() override {
    _HEAPINFO entry{};
    std::size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
      if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
  }

 private:
  host::WinLoop loop_;
  host::WinCredentialStore store_;
};

}  // namespace

std::unique_ptr<ProbeOs> makeProbeOs() {
  return std::make_unique<WindowsProbeOs>();
}

}  // namespace orvalia::test
