#include "host/windows/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/WinLoop.h"

namespace orvalia::host {
namespace {

// A name of its own per test, so tests (and a running program) never meet.
std::wstring uniqueName() {
  static int counter = 0;
  return L"Local\\orvalia-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

TEST(SingleInstance, TheFirstHolderIsPrimaryUntilItGoes) {
  const std::wstring name = uniqueName();
  {
    auto first = std::make_optional<SingleInstance>(name);
    SingleInstance second(name);
    EXPECT_TRUE(first->isPrimary());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(SingleInstance(uniqueName()).isPrimary());  // another name: unrelated
    first.reset();
    // The second start still holds the name, so a third is not primary either.
    EXPECT_FALSE(SingleInstance(name).isPrimary());
  }
  EXPECT_TRUE(SingleInstance(name).isPrimary());  // everyone gone: a fresh start
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndDirectoryToTheListener) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  SingleInstance first(name);
  ASSERT_TRUE(first.isPrimary());
  std::vector<SingleInstance::SecondStart> received;
  bool onListenerThread = true;
  const auto listenerThread = std::this_thread::get_id();
  first.listen([&](SingleInstance::SecondStart start) {
    onListenerThread = onListenerThread && std::this_thread::get_id() == listenerThread;
    received.push_back(std::move(start));
  });

  std::atomic<int> delivered = 0;
  std::thread later([&] {
    SingleInstance second(name);
    if (second.handOver(LR"("C:\Program Files\RED Orvalia\red-orvalia.exe" --hidden "año ñ")",
                        L"C:\\Usuarios\\José", 3000)) {
      ++delivered;
    }
    if (second.handOver(L"red-orvalia.exe", L"D:\\", 3000)) ++delivered;
    loop.post([&] { loop.quit(0); });
  });
  loop.after(10000, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  later.join();

  EXPECT_EQ(delivered, 2);
  EXPECT_TRUE(onListenerThread);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].arguments,
            (std::vector<std::string>{"C:\\Program Files\\RED Orvalia\\red-orvalia.exe", "--hidden",
                                      "año ñ"}));
  EXPECT_EQ(received[0].workingDirectory, "C:\\Usuarios\\José");
  EXPECT_EQ(received[1].arguments, (std::vector<std::string>{"red-orvalia.exe"}));
  EXPECT_EQ(received[1].workingDirectory, "D:\\");
}

TEST(SingleInstance, AHandOverWithoutAListeningInstanceGivesUpAfterTheWait) {
  const std::wstring name = uniqueName();
  SingleInstance first(name);  // holds the name but does not listen (still starting, or hung)
  SingleInstance second(name);
  const auto start = GetTickCount64();
  EXPECT_FALSE(second.handOver(L"red-orvalia.exe", L"C:\\", 300));
  const auto waited = GetTickCount64() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 3000u);
}

TEST(SingleInstance, AHandOverWaitsForAnInstanceThatStartsListeningLate) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  SingleInstance first(name);
  int received = 0;
  loop.after(300, [&] { first.listen([&](SingleInstance::SecondStart) { ++received; }); });
  std::atomic<bool> delivered = false;
  std::thread later([&] {
    delivered = SingleInstance(name).handOver(L"red-orvalia.exe", L"C:\\", 5000);
    loop.post([&] { loop.quit(0); });
  });
  loop.after(10000, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  later.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace orvalia::host
