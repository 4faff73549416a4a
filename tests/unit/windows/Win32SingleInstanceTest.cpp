#include "host/windows/Win32SingleInstance.h"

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

TEST(Win32SingleInstance, TheFirstHolderIsPrimaryUntilItGoes) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  {
    auto first = std::make_optional<Win32SingleInstance>(loop, name);
    Win32SingleInstance second(loop, name);
    EXPECT_TRUE(first->isPrimary());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(Win32SingleInstance(loop, uniqueName()).isPrimary());  // another name: unrelated
    first.reset();
    // The second start still holds the name, so a third is not primary either.
    EXPECT_FALSE(Win32SingleInstance(loop, name).isPrimary());
  }
  EXPECT_TRUE(Win32SingleInstance(loop, name).isPrimary());  // everyone gone: a fresh start
}

TEST(Win32SingleInstance, ALaterStartHandsItsArgumentsAndDirectoryToTheListener) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  Win32SingleInstance first(loop, name);
  ASSERT_TRUE(first.isPrimary());
  std::vector<Win32SingleInstance::SecondStart> received;
  bool onListenerThread = true;
  const auto listenerThread = std::this_thread::get_id();
  first.listen([&](Win32SingleInstance::SecondStart start) {
    onListenerThread = onListenerThread && std::this_thread::get_id() == listenerThread;
    received.push_back(std::move(start));
  });

  std::atomic<int> delivered = 0;
  std::thread later([&] {
    Win32SingleInstance second(loop, name);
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

TEST(Win32SingleInstance, AHandOverWithoutAListeningInstanceGivesUpAfterTheWait) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  Win32SingleInstance first(loop,
                            name);  // holds the name but does not listen (still starting, or hung)
  Win32SingleInstance second(loop, name);
  const auto start = GetTickCount64();
  EXPECT_FALSE(second.handOver(L"red-orvalia.exe", L"C:\\", 300));
  const auto waited = GetTickCount64() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 3000u);
}

TEST(Win32SingleInstance, AHandOverWaitsForAnInstanceThatStartsListeningLate) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  Win32SingleInstance first(loop, name);
  int received = 0;
  loop.after(300, [&] { first.listen([&](Win32SingleInstance::SecondStart) { ++received; }); });
  std::atomic<bool> delivered = false;
  std::thread later([&] {
    delivered = Win32SingleInstance(loop, name).handOver(L"red-orvalia.exe", L"C:\\", 5000);
    loop.post([&] { loop.quit(0); });
  });
  loop.after(10000, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 0);
  later.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(received, 1);
}

// As the shell drives it: a failed start ends run() at once; a later start's run() hands over, and
// the first shows on its loop until quit().
TEST(Win32SingleInstance, RunStartsTheFirstAndHandsALaterStartOver) {
  const std::wstring name = uniqueName();
  WinLoop loop;
  {
    Win32SingleInstance failing(loop, name);
    bool shown = false;
    EXPECT_EQ(failing.run([] { return 3; }, [&] { shown = true; }), 3);
    EXPECT_FALSE(shown);
  }
  Win32SingleInstance first(loop, name);
  int shown = 0;
  std::atomic<int> laterStatus = -1;
  std::thread later;
  loop.after(10000, [&] { first.quit(1); });
  const int status = first.run(
      [&] {
        later = std::thread([&] {
          WinLoop laterLoop;
          laterStatus = Win32SingleInstance(laterLoop, name).run([] { return 5; }, [] {});
        });
        return 0;
      },
      [&] {
        ++shown;
        first.quit(7);
      });
  later.join();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(laterStatus, SingleInstance::HAND_OVER_EXIT_STATUS);
}

}  // namespace
}  // namespace orvalia::host
