#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "tests/unit/host/LoopRig.h"

namespace orvalia::host {
namespace {

// Reached only when the loop is broken.
constexpr std::int64_t LIMIT_MS = 10000;

TEST_P(EventLoopContract, PostNeverRunsInlineAndRunsAfterWhatIsQueued) {
  std::vector<std::string> seen;
  bool returned = false;
  loop.post([&] {
    seen.push_back(returned ? "first" : "first, inline");
    loop.post([&] { seen.push_back("posted by first"); });
  });
  returned = true;
  loop.post([&] { seen.push_back("second"); });
  loop.post([&] { loop.post([&] { rig->stop(); }); });
  ASSERT_TRUE(rig->run(LIMIT_MS));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_P(EventLoopContract, TimersFireInDueOrderAndNotEarly) {
  std::vector<std::string> seen;
  const std::int64_t start = loop.nowMs();
  std::int64_t at50 = 0;
  bool returned = false;
  loop.after(80, [&] {
    seen.push_back("80");
    rig->stop();
  });
  loop.after(50, [&] {
    seen.push_back("50");
    at50 = loop.nowMs();
  });
  loop.after(10, [&] { seen.push_back("10"); });
  loop.after(0, [&] { seen.push_back(returned ? "0" : "0, inline"); });
  returned = true;
  ASSERT_TRUE(rig->run(LIMIT_MS));
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "10", "50", "80"}));
  EXPECT_GE(at50 - start, 50);
}

TEST_P(EventLoopContract, ACancelledTimerNeverFiresAndStrayIdsAreIgnored) {
  // Cancelled before the loop runs, cancelled by a timer due at the same time, and an immediate
  // timer cancelled before the loop runs.
  std::vector<std::string> seen;
  const TimerId early = loop.after(5, [&] { seen.push_back("early"); });
  loop.cancel(early);
  TimerId victim = 0;
  loop.after(5, [&] {
    seen.push_back("canceller");
    loop.cancel(victim);
  });
  victim = loop.after(5, [&] { seen.push_back("victim"); });
  const TimerId immediate = loop.after(0, [&] { seen.push_back("immediate"); });
  loop.cancel(immediate);
  const TimerId fired = loop.after(20, [&] { seen.push_back("fired"); });
  loop.after(60, [&] {
    loop.cancel(fired);   // already fired: ignored
    loop.cancel(early);   // already cancelled: ignored
    loop.cancel(123456);  // unknown: ignored
    loop.after(10, [&] { rig->stop(); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the 5 ms ones due at once
  ASSERT_TRUE(rig->run(LIMIT_MS));
  EXPECT_EQ(seen, (std::vector<std::string>{"canceller", "fired"}));
}

TEST_P(EventLoopContract, NowNeverGoesBackAndAdvancesByTheTimersWaits) {
  std::vector<std::int64_t> readings{loop.nowMs()};
  std::function<void(int)> step = [&](int left) {
    readings.push_back(loop.nowMs());
    if (left == 0) {
      rig->stop();
      return;
    }
    loop.after(15, [&, left] { step(left - 1); });
  };
  loop.post([&] { step(4); });
  ASSERT_TRUE(rig->run(LIMIT_MS));
  ASSERT_EQ(readings.size(), 6u);
  for (std::size_t i = 1; i < readings.size(); ++i) {
    EXPECT_GE(readings[i], readings[i - 1]) << i;
  }
  EXPECT_GE(readings.back() - readings.front(), 4 * 15);
}

TEST_P(CrossThreadLoopContract, PostsFromOtherThreadsRunOnTheLoopThreadInEachThreadsOrder) {
  constexpr int THREADS = 4;
  constexpr int POSTS = 100;
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::vector<int>> order(THREADS);
  int arrived = 0;
  bool allOnLoopThread = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < POSTS; ++i) {
        loop.post([&, t, i] {
          order[t].push_back(i);
          allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
          if (++arrived == THREADS * POSTS) rig->stop();
        });
      }
    });
  }
  const bool stopped = rig->run(LIMIT_MS);
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(allOnLoopThread);
  std::vector<int> expected(POSTS);
  for (int i = 0; i < POSTS; ++i) expected[i] = i;
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(order[t], expected) << "thread " << t;
}

// Time moves only as the rig advances it, a millisecond at a time.
class VirtualLoopRig final : public LoopRig {
 public:
  EventLoop& loop() override { return loop_; }
  bool run(std::int64_t limitMs) override {
    loop_.runUntilIdle();
    for (std::int64_t waited = 0; !stopped_ && waited < limitMs; ++waited) loop_.advance(1);
    return std::exchange(stopped_, false);
  }
  void stop() override { stopped_ = true; }

 private:
  VirtualLoop loop_;
  bool stopped_ = false;
};

INSTANTIATE_TEST_SUITE_P(VirtualLoop, EventLoopContract,
                         testing::Values(LoopRealisation{
                             "VirtualLoop", [] { return std::make_unique<VirtualLoopRig>(); }}),
                         realisationName);

}  // namespace
}  // namespace orvalia::host
