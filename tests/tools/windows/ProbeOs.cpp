#include "tests/tools/ProbeOs.h"

#include <malloc.h>

#include "host/windows/WinCredentialStore.h"
#include "host/windows/WinLoop.h"

namespace orvalia::test {
namespace {

constexpr std::int64_t CHECK_EVERY_MS = 10;

// The credential store of the Windows user (or Wine prefix), on the program's message loop.
class WindowsProbeOs final : public ProbeOs {
 public:
  host::SecretStore& store() override { return store_; }
  bool runUntil(const std::function<bool()>& done, std::int64_t limitMs) override {
    const std::int64_t end = loop_.nowMs() + limitMs;
    std::function<void()> check = [&] {
      if (done() || loop_.nowMs() >= end) {
        loop_.quit(0);
      } else {
        loop_.after(CHECK_EVERY_MS, check);
      }
    };
    loop_.post(check);
    loop_.run();
    return done();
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
