#include "host/common/WorkerQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// A loop other threads can post to; the test pumps it until what it waits for has arrived.
class CrossThreadLoop final : public EventLoop {
 public:
  static constexpr auto PATIENCE = std::chrono::seconds(20);  // only reached when broken

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    posted_.notify_one();
  }
  TimerId after(std::int64_t, std::function<void()>) override {
    throw std::logic_error("no timers here");
  }
  void cancel(TimerId) override {}
  std::int64_t nowMs() const override { return 0; }

  // Runs posted work until done() holds; false if it did not within PATIENCE.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    return true;
  }
  // Runs what is queued now, without waiting.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// Closed until open(); lets a job block for as long as the test wants.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool waitFor(std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkerQueueTest, JobsRunInOrderOnTheWorkerAndSettleOnTheLoopThread) {
  CrossThreadLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::thread::id startedOn;
  std::thread::id stoppedOn;
  std::vector<std::thread::id> ranOn;
  std::vector<std::string> order;  // worker thread only while the queue lives
  {
    WorkerQueue queue(
        loop, [&] { startedOn = std::this_thread::get_id(); },
        [&] { stoppedOn = std::this_thread::get_id(); });
    auto number = queue.run<int>([&] {
      ranOn.push_back(std::this_thread::get_id());
      order.push_back("number");
      return 42;
    });
    auto nothing = queue.run<void>([&] {
      ranOn.push_back(std::this_thread::get_id());
      order.push_back("nothing");
    });
    auto broken = queue.run<bool>([&]() -> bool {
      ranOn.push_back(std::this_thread::get_id());
      order.push_back("broken");
      throw HostError("server gone");
    });
    Gate allRan;
    auto text = queue.run<std::string>([&] {
      order.push_back("text");
      allRan.open();
      return std::string("hola");
    });
    // The earlier results are posted by now, but nothing settles before the loop runs them.
    ASSERT_TRUE(allRan.waitFor(CrossThreadLoop::PATIENCE));
    EXPECT_FALSE(number.done());
    EXPECT_FALSE(broken.done());

    ASSERT_TRUE(loop.pumpUntil([&] { return text.done(); }));
    EXPECT_EQ(number.get(), 42);
    EXPECT_FALSE(nothing.failed());
    EXPECT_THROW(broken.get(), HostError);
    EXPECT_EQ(text.get(), "hola");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"number", "nothing", "broken", "text"}));
  ASSERT_EQ(ranOn.size(), 3u);
  for (auto id : ranOn) EXPECT_EQ(id, startedOn);
  EXPECT_NE(startedOn, loopThread);
  EXPECT_EQ(stoppedOn, startedOn);
}

TEST(WorkerQueueTest, ABlockedJobLeavesTheLoopRunning) {
  CrossThreadLoop loop;
  Gate entered, release;
  WorkerQueue queue(loop);
  auto slow = queue.run<bool>([&] {
    entered.open();
    return release.waitFor(CrossThreadLoop::PATIENCE);
  });
  ASSERT_TRUE(entered.waitFor(CrossThreadLoop::PATIENCE));

  // Other work, posted while the job is stuck, is handled meanwhile.
  bool handled = false;
  loop.post([&] { handled = true; });
  ASSERT_TRUE(loop.pumpUntil([&] { return handled; }));
  EXPECT_FALSE(slow.done());

  release.open();
  ASSERT_TRUE(loop.pumpUntil([&] { return slow.done(); }));
  EXPECT_TRUE(slow.get());
}

TEST(WorkerQueueTest, DestructionDropsQueuedJobsAndAbandonsWhatIsStillOut) {
  CrossThreadLoop loop;
  Gate entered, release;
  bool queuedRan = false;
  bool stopped = false;
  std::optional<Task<int>> running;
  std::optional<Task<int>> queued;
  {
    WorkerQueue queue(loop, {}, [&] { stopped = true; });
    running = queue.run<int>([&] {
      entered.open();
      release.waitFor(CrossThreadLoop::PATIENCE);
      return 1;
    });
    ASSERT_TRUE(entered.waitFor(CrossThreadLoop::PATIENCE));
    // The running job is let go only when the queued one is dropped, so the queued one cannot
    // have started before the queue is destroyed.
    struct OpensOnDrop {
      explicit OpensOnDrop(Gate& g) : gate(g) {}
      ~OpensOnDrop() { gate.open(); }
      Gate& gate;
    };
    auto opener = std::make_shared<OpensOnDrop>(release);
    queued = queue.run<int>([&, opener] {
      queuedRan = true;
      return 2;
    });
    opener.reset();
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(queuedRan);
  // The running job's result was posted before the join; delivering it now touches nothing.
  loop.drain();
  ASSERT_TRUE(running->done());
  ASSERT_TRUE(queued->done());
  EXPECT_THROW(running->get(), std::runtime_error);
  EXPECT_THROW(queued->get(), std::runtime_error);
}

}  // namespace
}  // namespace orvalia::host
