#include "host/windows/DetachedThread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

namespace orvalia::host {
namespace {

constexpr int BURST_THREADS = 400;

// Shared with the threads, which may outlive a failing test.
struct BurstRuns {
  std::array<std::atomic<int>, BURST_THREADS> runs{};
};

// Each thread ends at once, before its starter has moved on: then a thread started next could be
// lost, or could run a function that had already run. The starter polls rather than waits for a
// signal, as signalling would keep the thread alive past that moment; a lost thread never runs,
// so the bound only has to tell "late" from "never".
TEST(DetachedThread, EveryThreadOfABurstRunsItsOwnFunctionExactlyOnce) {
  constexpr ULONGLONG START_LIMIT_MS = 10000;
  auto burst = std::make_shared<BurstRuns>();
  int lost = 0;
  for (int i = 0; i < BURST_THREADS; ++i) {
    startDetachedThread([burst, i] { ++burst->runs[i]; });
    const ULONGLONG start = GetTickCount64();
    while (burst->runs[i] == 0 && GetTickCount64() - start < START_LIMIT_MS) SwitchToThread();
    if (burst->runs[i] == 0) ++lost;
  }
  int twice = 0;
  for (const auto& runs : burst->runs) {
    if (runs > 1) ++twice;
  }
  EXPECT_EQ(lost, 0) << "threads whose function never ran";
  EXPECT_EQ(twice, 0) << "functions run more than once";
}

}  // namespace
}  // namespace orvalia::host
