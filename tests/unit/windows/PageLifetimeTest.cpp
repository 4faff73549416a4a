#include "host/windows/PageLifetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "tests/fakes/host/FakeHostServices.h"

namespace orvalia::host {
namespace {

constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
using Steps = std::vector<std::string>;

class PageLifetimeTest : public ::testing::Test {
 protected:
  PageLifetimeTest()
      : lifetime_(window_, loop_,
                  {[this] {
                     page_.push_back("create");
                     if (failAtCreate_) lifetime_.failed(NO_RUNTIME);
                   },
                   [this] { page_.push_back("release"); },
                   [this](HRESULT error) { fallbacks_.push_back(error); }}) {}

  // What the core's showWindow does.
  void showWindow() {
    lifetime_.show();
    lifetime_.unminimize();
    lifetime_.setFocus();
  }
  void shownAndPainted() {
    showWindow();
    lifetime_.painted();
    window_.steps.clear();
    page_.clear();
  }

  VirtualLoop loop_;
  FakeWindow window_;
  Steps page_;
  std::vector<HRESULT> fallbacks_;
  bool failAtCreate_ = false;
  PageLifetime lifetime_;
};

TEST_F(PageLifetimeTest, TheWindowAppearsOnlyOnceThePageHasPainted) {
  EXPECT_TRUE(page_.empty()) << "nothing is made before the window is shown";

  showWindow();
  lifetime_.show();  // a second request while the page is being made
  EXPECT_EQ(page_, Steps{"create"});
  EXPECT_TRUE(window_.steps.empty()) << "no blank frame: nothing shown before the paint";
  EXPECT_FALSE(lifetime_.isVisible());

  lifetime_.painted();
  EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));
  EXPECT_TRUE(lifetime_.isVisible());

  window_.steps.clear();
  showWindow();  // the page is there: the steps go straight to the window
  EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));
  EXPECT_EQ(page_, Steps{"create"});
}

TEST_F(PageLifetimeTest, AFailingStepAtThePaintLeavesTheOthersToRun) {
  window_.failAt = "show";
  showWindow();
  lifetime_.painted();
  EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));
}

TEST_F(PageLifetimeTest, HiddenForAMinuteThePageIsReleasedAndMadeAnewOnTheNextShow) {
  struct Case {
    const char* name;
    bool byUser;  // closed by the user: the window hides itself and reports it
  };
  for (const Case c : {Case{"hide", false}, Case{"closed by the user", true}}) {
    SCOPED_TRACE(c.name);
    shownAndPainted();
    if (c.byUser) {
      window_.visible = false;
      lifetime_.hidden();
    } else {
      lifetime_.hide();
    }
    lifetime_.hidden();  // a second notice does not move the deadline
    loop_.advance(PageLifetime::RELEASE_DELAY_MS - 1);
    EXPECT_TRUE(page_.empty());
    loop_.advance(1);
    EXPECT_EQ(page_, Steps{"release"});
    EXPECT_EQ(loop_.pendingTimers(), 0u);

    page_.clear();
    window_.steps.clear();
    showWindow();
    EXPECT_EQ(page_, Steps{"create"});
    EXPECT_EQ(window_.steps, Steps{}) << "again nothing shown before the new page paints";
    lifetime_.painted();
    EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));
  }
}

TEST_F(PageLifetimeTest, ShowingAgainWithinTheMinuteKeepsThePage) {
  shownAndPainted();
  lifetime_.hide();
  loop_.advance(PageLifetime::RELEASE_DELAY_MS / 2);
  lifetime_.show();
  loop_.advance(PageLifetime::RELEASE_DELAY_MS * 2);
  EXPECT_TRUE(page_.empty());
  EXPECT_EQ(window_.steps, (Steps{"hide", "show"}));

  // The minute counts from the last hide.
  lifetime_.hide();
  loop_.advance(PageLifetime::RELEASE_DELAY_MS - 1);
  EXPECT_TRUE(page_.empty());
  loop_.advance(1);
  EXPECT_EQ(page_, Steps{"release"});
}

TEST_F(PageLifetimeTest, HiddenBeforeThePaintTheWindowStaysHiddenAndThePageGoes) {
  showWindow();
  lifetime_.hide();
  lifetime_.painted();
  EXPECT_EQ(window_.steps, Steps{"hide"});
  EXPECT_FALSE(window_.visible);
  loop_.advance(PageLifetime::RELEASE_DELAY_MS);
  EXPECT_EQ(page_, (Steps{"create", "release"}));
}

TEST_F(PageLifetimeTest, APreparedPageIsHeldForItsTimeWithoutCuttingAHidesMinute) {
  constexpr std::int64_t HOLD_MS = 15'000;
  struct Case {
    const char* name;
    bool hiddenBefore;  // shown and hidden just before the menu opened
    std::int64_t releasedAfterMs;
  };
  for (const Case c :
       {Case{"from nothing", false, HOLD_MS},
        Case{"a minute after a hide still runs", true, PageLifetime::RELEASE_DELAY_MS}}) {
    SCOPED_TRACE(c.name);
    page_.clear();
    if (c.hiddenBefore) {
      shownAndPainted();
      lifetime_.hide();
    }
    lifetime_.prepare(HOLD_MS);
    EXPECT_EQ(page_, c.hiddenBefore ? Steps{} : Steps{"create"});
    lifetime_.painted();
    loop_.advance(c.releasedAfterMs - 1);
    EXPECT_EQ(page_.size(), c.hiddenBefore ? 0u : 1u) << "held";
    loop_.advance(1);
    EXPECT_EQ(page_.back(), "release");
    EXPECT_FALSE(window_.visible);
    EXPECT_EQ(loop_.pendingTimers(), 0u);
  }

  // Prepared while a show waits for the page: the show is not held back, nothing is made twice.
  page_.clear();
  showWindow();
  lifetime_.prepare(HOLD_MS);
  lifetime_.keepPrepared(HOLD_MS);
  EXPECT_EQ(loop_.pendingTimers(), 0u);
  lifetime_.painted();
  EXPECT_EQ(page_, Steps{"create"});
  EXPECT_TRUE(window_.visible);
}

TEST_F(PageLifetimeTest, WithoutAWebViewTheWindowShowsTheFallbackAtOnce) {
  failAtCreate_ = true;  // as the web view reports a missing runtime: inside create()
  showWindow();
  EXPECT_EQ(page_, Steps{"create"});
  EXPECT_EQ(fallbacks_, std::vector<HRESULT>{NO_RUNTIME});
  EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));

  // Later shows reuse the notice: no new attempt, no second notice, no release to wait for.
  lifetime_.hide();
  loop_.advance(PageLifetime::RELEASE_DELAY_MS);
  window_.steps.clear();
  showWindow();
  lifetime_.failed(NO_RUNTIME);
  EXPECT_EQ(page_, Steps{"create"});
  EXPECT_EQ(fallbacks_.size(), 1u);
  EXPECT_EQ(window_.steps, (Steps{"show", "unminimize", "setFocus"}));
}

TEST_F(PageLifetimeTest, AFailureWhileHiddenShowsTheFallbackOnlyAtTheNextShow) {
  constexpr HRESULT START_FAILED = E_FAIL;  // the runtime is there but does not start
  showWindow();
  lifetime_.hide();
  window_.steps.clear();
  lifetime_.failed(START_FAILED);
  EXPECT_EQ(fallbacks_, std::vector<HRESULT>{START_FAILED});
  EXPECT_TRUE(window_.steps.empty());
  lifetime_.show();
  EXPECT_EQ(window_.steps, Steps{"show"});
}

}  // namespace
}  // namespace orvalia::host
