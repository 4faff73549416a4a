#include "host/common/WakeRecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/async/VirtualLoop.h"
#include "host/common/CoreRuntime.h"
#include "host/common/HostEvents.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/unit/host/FakeSecretStore.h"

namespace orvalia::host {
namespace {

constexpr std::int64_t SETTLE_MS = WakeRecheck::SETTLE_MS;
constexpr std::int64_t MINUTE_MS = WakeRecheck::MIN_INTERVAL_MS;

// The whole core of a registered device started hidden, on fakes: the registration checks are
// the status requests its HTTP client sees.
class WakeRecheckTest : public ::testing::Test {
 protected:
  struct NoServices final : OsServices {};

  WakeRecheckTest() {
    secrets_.items[std::string(TokenVault::SERVICE_NAME) + "/" + TokenVault::USER_NAME] =
        "header.payload.signature";
    wire();
  }

  void wire() {
    core_ = wireCore(
        HostParts{loop_, vault_, events_, window_, page_, notifier_, console_, folder_.path(),
                  [] {
                    return std::vector<std::string>{"red-orvalia", "--hidden"};
                  }},
        OsWiring{std::make_unique<NoServices>(), hotkeys_, autostart_, http_, nullptr, "linux",
                 [](const std::string&) { return true; }, &wake_});
    loop_.runUntilIdle();
  }

  long checks() const {
    return std::count_if(http_.urls.begin(), http_.urls.end(), [](const std::string& url) {
      return url.find("/mobile/estado") != std::string::npos;
    });
  }

  VirtualLoop loop_;
  RecordingConsole console_;
  TempFolder folder_;
  FakeSecretStore secrets_;
  TokenVault vault_{secrets_};
  HostEvents events_;
  FakeWindow window_;
  FakePage page_;
  FakeHotkeys hotkeys_;
  FakeNotifier notifier_;
  FakeAutostart autostart_;
  FakeHttpClient http_;
  FakeWakeSignals wake_;
  std::unique_ptr<CoreRuntime> core_;
};

TEST_F(WakeRecheckTest, ABurstOfSignalsDropsTheConnectionsAtOnceAndChecksOnceWhenSettled) {
  ASSERT_EQ(checks(), 1);  // the start's own
  wake_.fire("resumed from sleep");
  EXPECT_EQ(http_.drops, 1);  // before anything else goes out on a dead connection
  for (int i = 0; i < 9; ++i) {
    loop_.advance(SETTLE_MS / 10);
    wake_.fire("network changed");
  }
  EXPECT_EQ(http_.drops, 10);
  EXPECT_EQ(checks(), 1);
  loop_.advance(SETTLE_MS);
  EXPECT_EQ(checks(), 2);
  loop_.advance(3 * MINUTE_MS);
  EXPECT_EQ(checks(), 2);
}

TEST_F(WakeRecheckTest, SignalsWithinAMinuteOfACheckBringOneMoreAMinuteAfterIt) {
  wake_.fire("network changed");
  loop_.advance(SETTLE_MS);
  ASSERT_EQ(checks(), 2);
  const std::int64_t checkedAt = loop_.nowMs();

  loop_.advance(MINUTE_MS / 4);
  wake_.fire("network changed");
  loop_.advance(MINUTE_MS / 4);
  wake_.fire("resumed from sleep");
  loop_.advance(checkedAt + MINUTE_MS - 1 - loop_.nowMs());
  EXPECT_EQ(checks(), 2);
  loop_.advance(1);
  EXPECT_EQ(checks(), 3);

  // Long after: the settling delay alone again.
  loop_.advance(10 * MINUTE_MS);
  wake_.fire("resumed from sleep");
  loop_.advance(SETTLE_MS - 1);
  EXPECT_EQ(checks(), 3);
  loop_.advance(1);
  EXPECT_EQ(checks(), 4);
}

TEST_F(WakeRecheckTest, AnUnregisteredDeviceAsksNothingOnWaking) {
  secrets_.items.clear();
  core_.reset();
  http_.urls.clear();
  wire();
  wake_.fire("resumed from sleep");
  loop_.advance(SETTLE_MS);
  EXPECT_EQ(checks(), 0);
  EXPECT_EQ(http_.drops, 1);
}

}  // namespace
}  // namespace orvalia::host
