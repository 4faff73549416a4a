#include "host/common/LoopInbox.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/windows/WinLoop.h"

namespace orvalia::host {
namespace {

constexpr std::int64_t LOOP_GUARD_MS = 10000;

TEST(LoopInbox, DeliveriesFromOtherThreadsRunOnTheLoopThreadOnce) {
  WinLoop loop;
  LoopInbox inbox(loop);
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> ran;
  bool offThread = false;
  const std::uint64_t first = inbox.expect([&] {
    offThread |= std::this_thread::get_id() != loopThread;
    ran.push_back(1);
  });
  const std::uint64_t second = inbox.expect([&] {
    offThread |= std::this_thread::get_id() != loopThread;
    ran.push_back(2);
    loop.quit(0);
  });
  const std::uint64_t withdrawn = inbox.expect([&] { ran.push_back(3); });
  EXPECT_TRUE(static_cast<bool>(inbox.withdraw(withdrawn)));
  EXPECT_FALSE(static_cast<bool>(inbox.withdraw(withdrawn)));

  std::thread worker([sender = inbox.sender(), first, second, withdrawn]() mutable {
    sender.deliver(first);
    sender.deliver(first);  // a second delivery finds nothing
    sender.deliver(withdrawn);
    sender.deliver(second);
  });
  loop.after(LOOP_GUARD_MS, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(offThread);
}

TEST(LoopInbox, DeliveriesAfterTheInboxIsGoneAreDropped) {
  WinLoop loop;
  bool ran = false;
  auto inbox = std::make_unique<LoopInbox>(loop);
  const std::uint64_t id = inbox->expect([&] { ran = true; });
  auto sender = inbox->sender();
  inbox.reset();
  std::thread([&] { sender.deliver(id); }).join();
  loop.after(50, [&] { loop.quit(0); });
  loop.run();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvalia::host
