#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/Task.h"
#include "core/async/VirtualLoop.h"

// Coroutine lambdas are always named here: a temporary closure would die while its frame still
// refers to its captures.
namespace orvalia {
namespace {

Task<int> valueAfter(EventLoop& loop, std::int64_t ms, int value) {
  co_await sleep(loop, ms);
  co_return value;
}

Task<int> failAfter(EventLoop& loop, std::int64_t ms) {
  co_await sleep(loop, ms);
  throw std::runtime_error("boom");
}

TEST(TaskTest, DroppedTaskStillRunsToCompletion) {
  VirtualLoop loop;
  bool finished = false;
  auto body = [&]() -> Task<void> {
    co_await sleep(loop, 100);
    finished = true;
  };
  { (void)body(); }  // dropped at once
  loop.advance(99);
  EXPECT_FALSE(finished);
  loop.advance(1);
  EXPECT_TRUE(finished);
}

TEST(TaskTest, ExceptionReachesTheAwaiter) {
  VirtualLoop loop;
  auto body = [&]() -> Task<std::string> {
    try {
      co_await failAfter(loop, 10);
    } catch (const std::runtime_error& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return "not caught";
  };
  auto outer = body();
  loop.advance(10);
  ASSERT_TRUE(outer.done());
  EXPECT_EQ(outer.get(), "caught boom");
}

TEST(TaskTest, FailureIsKeptForGet) {
  VirtualLoop loop;
  auto t = failAfter(loop, 0);
  loop.runUntilIdle();
  ASSERT_TRUE(t.failed());
  EXPECT_THROW(t.get(), std::runtime_error);
}

TEST(TaskTest, PendingTaskGetThrowsLogicError) {
  VirtualLoop loop;
  auto t = valueAfter(loop, 5, 1);
  EXPECT_FALSE(t.done());
  EXPECT_THROW(t.get(), std::logic_error);
  loop.advance(5);
  EXPECT_EQ(t.get(), 1);
}

TEST(TaskTest, TwoTasksInterleaveAtTheirWaits) {
  VirtualLoop loop;
  std::vector<std::string> trace;
  auto worker = [&](std::string name, std::int64_t first, std::int64_t second) -> Task<void> {
    trace.push_back(name + " start");
    co_await sleep(loop, first);
    trace.push_back(name + " middle");
    co_await sleep(loop, second);
    trace.push_back(name + " end");
  };
  auto a = worker("a", 10, 30);  // a: 0, 10, 40
  auto b = worker("b", 20, 5);   // b: 0, 20, 25
  loop.advance(100);
  EXPECT_EQ(trace, (std::vector<std::string>{"a start", "b start", "a middle", "b middle", "b end",
                                             "a end"}));
}

TEST(TaskTest, ContinuationIsPostedNotRunInsideTheResolver) {
  VirtualLoop loop;
  auto [task, resolver] = makePromise<int>();
  std::vector<std::string> trace;
  auto body = [&](Task<int> t) -> Task<void> {
    int v = co_await t;
    trace.push_back("resumed " + std::to_string(v));
  };
  auto awaiter = body(std::move(task));
  loop.runUntilIdle();
  resolver.resolve(7);
  trace.push_back("after resolve");
  loop.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"after resolve", "resumed 7"}));
  EXPECT_TRUE(awaiter.done());
}

TEST(TaskTest, ResolverSettlesOnceAndAbandonedResolverFails) {
  VirtualLoop loop;
  auto [task, resolver] = makePromise<int>();
  resolver.resolve(1);
  resolver.resolve(2);
  resolver.reject(std::runtime_error("late"));
  EXPECT_EQ(task.get(), 1);

  Task<int> orphan = [] {
    auto [t, r] = makePromise<int>();
    return std::move(t);
  }();
  ASSERT_TRUE(orphan.failed());
  EXPECT_THROW(orphan.get(), std::runtime_error);
}

TEST(TaskTest, AwaitingACompletedTaskStillYieldsToTheLoop) {
  VirtualLoop loop;
  std::vector<std::string> trace;
  auto body = [&]() -> Task<void> {
    trace.push_back("before");
    co_await ready(3);
    trace.push_back("after");
  };
  auto t = body();
  trace.push_back("caller");
  loop.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"before", "caller", "after"}));
}

TEST(EventLoopTest, CancelledTimerNeverFires) {
  VirtualLoop loop;
  int fired = 0;
  TimerId id = loop.after(50, [&] { ++fired; });
  loop.after(60, [&] { fired += 10; });
  loop.cancel(id);
  loop.cancel(id);      // twice is harmless
  loop.cancel(424242);  // unknown is harmless
  loop.advance(1000);
  EXPECT_EQ(fired, 10);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(EventLoopTest, TimersFireInDueOrderAndTimeAdvances) {
  VirtualLoop loop(1000);
  std::vector<std::int64_t> at;
  loop.after(30, [&] { at.push_back(loop.nowMs()); });
  loop.after(10, [&] {
    at.push_back(loop.nowMs());
    loop.after(5, [&] { at.push_back(loop.nowMs()); });
  });
  loop.advance(29);
  EXPECT_EQ(at, (std::vector<std::int64_t>{1010, 1015}));
  loop.advance(1);
  EXPECT_EQ(at, (std::vector<std::int64_t>{1010, 1015, 1030}));
  EXPECT_EQ(loop.nowMs(), 1030);
}

TEST(EventLoopTest, BoundToTheConstructingThread) {
  EXPECT_EQ(EventLoop::current(), nullptr);
  {
    VirtualLoop outer;
    EXPECT_EQ(EventLoop::current(), &outer);
    {
      VirtualLoop inner;
      EXPECT_EQ(EventLoop::current(), &inner);
    }
    EXPECT_EQ(EventLoop::current(), &outer);
  }
  EXPECT_EQ(EventLoop::current(), nullptr);
}

// Under the sanitizer preset these two must report no leak and no use after free.
TEST(TaskLifetimeTest, LoopDestroyedWithSuspendedTasksFreesThem) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    VirtualLoop loop;
    auto chain = [&loop](std::shared_ptr<int> keep) -> Task<int> {
      co_await sleep(loop, 1'000'000);
      co_return *keep;
    };
    auto wrap = [&]() -> Task<int> { co_return co_await chain(alive); };
    auto outer = wrap();
    alive.reset();
    EXPECT_FALSE(watch.expired());  // held by the suspended frame
    loop.advance(10);
    EXPECT_FALSE(outer.done());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(TaskLifetimeTest, TaskHandleDestroyedWhileItsCoroutineIsSuspended) {
  VirtualLoop loop;
  int result = 0;
  auto body = [&]() -> Task<void> {
    co_await sleep(loop, 10);
    result = 5;
  };
  { auto t = body(); }
  loop.advance(10);
  EXPECT_EQ(result, 5);
}

}  // namespace
}  // namespace orvalia
