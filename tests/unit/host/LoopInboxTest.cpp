#include "host/common/LoopInbox.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/unit/host/LoopRig.h"

namespace orvalia::host {
namespace {

constexpr std::int64_t LOOP_GUARD_MS = 10000;

TEST(LoopInbox, DeliveriesFromOtherThreadsRunOnTheLoopThreadOnce) {
  auto rig = makeNativeLoopRig();
  LoopInbox inbox(rig->loop());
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
    rig->stop();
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
  EXPECT_TRUE(rig->run(LOOP_GUARD_MS));
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(offThread);
}

TEST(LoopInbox, DeliveriesAfterTheInboxIsGoneAreDropped) {
  auto rig = makeNativeLoopRig();
  bool ran = false;
  auto inbox = std::make_unique<LoopInbox>(rig->loop());
  const std::uint64_t id = inbox->expect([&] { ran = true; });
  auto sender = inbox->sender();
  inbox.reset();
  std::thread([&] { sender.deliver(id); }).join();
  rig->loop().after(50, [&] { rig->stop(); });
  EXPECT_TRUE(rig->run(LOOP_GUARD_MS));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvalia::host
