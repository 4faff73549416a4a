#include "host/common/WindowLifetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "host/common/TrayMenu.h"

namespace orvalia::host {
namespace {

using Steps = std::vector<std::string>;
constexpr std::int64_t RELEASE_MS = WindowLifetime::RELEASE_AFTER_HIDDEN_MS;
constexpr std::int64_t AT_LATEST_MS = WindowLifetime::SHOW_AT_LATEST_MS;
constexpr std::int64_t HOLD_MS = TrayMenu::PRESTART_HOLD_MS;

// Records every hook call as a step; the page is made when the test says so, or at once as where
// the window's own process holds it back until painted.
class RecordingLifetime final : public WindowLifetime {
 public:
  explicit RecordingLifetime(EventLoop& loop) : WindowLifetime(loop) {}

  using WindowLifetime::pageFailed;
  using WindowLifetime::pageGone;
  using WindowLifetime::readyToShow;
  using WindowLifetime::windowHidden;
  using WindowLifetime::windowShown;

  enum class AtMake { WAIT, READY, FAIL, THROW };
  AtMake atMake = AtMake::WAIT;
  std::string failAt;  // a window step that throws
  Steps steps;
  bool visible = false;

 private:
  void makePage() override {
    step("make");
    if (atMake == AtMake::THROW) throw HostError("no page");
    if (atMake == AtMake::READY) readyToShow();
    if (atMake == AtMake::FAIL) pageFailed();
  }
  void releasePage(Release why) override {
    step(why == Release::HIDDEN ? "release" : "release unshown");
  }
  void stageWindow() override { step("stage"); }
  void showWindow() override {
    step("show");
    visible = true;
  }
  void unminimizeWindow() override { step("unminimize"); }
  void focusWindow() override { step("focus"); }
  void hideWindow() override {
    step("hide");
    visible = false;
  }
  bool windowVisible() const override { return visible; }

  void step(const std::string& name) {
    steps.push_back(name);
    if (name == failAt) throw HostError(name + " failed");
  }
};

class WindowLifetimeTest : public ::testing::Test {
 protected:
  // What the core's showWindow does.
  void showWindow() {
    window_.show();
    window_.unminimize();
    window_.setFocus();
  }
  void shownAndReady() {
    showWindow();
    window_.readyToShow();
    window_.steps.clear();
  }
  Steps taken() { return std::exchange(window_.steps, {}); }

  VirtualLoop loop_;
  RecordingLifetime window_{loop_};
};

const Steps REVEALED{"show", "unminimize", "focus"};

TEST_F(WindowLifetimeTest, TheWindowComesIntoViewOnceThePageIsReadyOrAtTheLatest) {
  struct Case {
    const char* name;
    bool reportsReady;
    std::int64_t shownAfterMs;
  };
  for (const Case c : {Case{"ready", true, 500}, Case{"never ready", false, AT_LATEST_MS}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(window_.steps.empty()) << "nothing is made before the window is shown";
    showWindow();
    window_.show();  // a second request while the page is being made
    EXPECT_EQ(taken(), Steps{"make"}) << "no blank frame: nothing shown before it is ready";
    EXPECT_FALSE(window_.isVisible());

    loop_.advance(c.shownAfterMs - 1);
    EXPECT_TRUE(window_.steps.empty());
    if (c.reportsReady) window_.readyToShow();
    loop_.advance(1);
    EXPECT_EQ(taken(), REVEALED);
    EXPECT_TRUE(window_.isVisible());
    window_.readyToShow();  // the page of a reload, or late
    loop_.advance(AT_LATEST_MS);
    EXPECT_TRUE(window_.steps.empty()) << "shown once";

    showWindow();  // it is there: the steps go straight to the window
    EXPECT_EQ(taken(), REVEALED);
    window_.hide();
    loop_.advance(RELEASE_MS);
    EXPECT_EQ(taken(), (Steps{"hide", "release"}));
    EXPECT_EQ(loop_.pendingTimers(), 0u);
  }
}

TEST_F(WindowLifetimeTest, APageReadyAsSoonAsMadeShowsTheWindowAtOnce) {
  window_.atMake = RecordingLifetime::AtMake::READY;
  showWindow();
  EXPECT_EQ(taken(), (Steps{"make", "show", "unminimize", "focus"}));
  EXPECT_EQ(loop_.pendingTimers(), 0u) << "nothing to wait for";
}

TEST_F(WindowLifetimeTest, AFailingStepAtTheRevealLeavesTheOthersToRun) {
  for (const char* failing : {"show", "unminimize", "focus"}) {
    SCOPED_TRACE(failing);
    window_.failAt = failing;
    showWindow();
    window_.readyToShow();
    EXPECT_EQ(taken(), (Steps{"make", "show", "unminimize", "focus"}));
    window_.failAt.clear();
    window_.pageGone();
  }
}

TEST_F(WindowLifetimeTest, HiddenForAMinuteThePageIsLetGoAndMadeAnewOnTheNextShow) {
  struct Case {
    const char* name;
    bool byUser;  // closed by the user: the window hides itself and reports it
  };
  for (const Case c : {Case{"hide", false}, Case{"closed by the user", true}}) {
    SCOPED_TRACE(c.name);
    shownAndReady();
    if (c.byUser) {
      window_.visible = false;
      window_.windowHidden();
    } else {
      window_.hide();
    }
    window_.windowHidden();  // a second notice does not move the deadline
    loop_.advance(RELEASE_MS - 1);
    EXPECT_EQ(taken(), c.byUser ? Steps{} : Steps{"hide"});
    loop_.advance(1);
    EXPECT_EQ(taken(), Steps{"release"});
    EXPECT_EQ(loop_.pendingTimers(), 0u);

    showWindow();
    EXPECT_EQ(taken(), Steps{"make"}) << "again nothing shown before the new page is ready";
    window_.readyToShow();
    EXPECT_EQ(taken(), REVEALED);
    window_.hide();
    loop_.advance(RELEASE_MS);
    taken();
  }
}

TEST_F(WindowLifetimeTest,
       ShowingAgainWithinTheMinuteKeepsThePageAndTheMinuteCountsFromTheLastHide) {
  shownAndReady();
  window_.hide();
  loop_.advance(RELEASE_MS / 2);
  window_.show();
  window_.windowShown();
  loop_.advance(RELEASE_MS * 2);
  EXPECT_EQ(taken(), (Steps{"hide", "show"}));

  window_.hide();
  loop_.advance(RELEASE_MS - 1);
  EXPECT_EQ(taken(), Steps{"hide"});
  loop_.advance(1);
  EXPECT_EQ(taken(), Steps{"release"});
}

TEST_F(WindowLifetimeTest, HiddenBeforeThePageIsReadyTheWindowStaysHiddenAndThePageGoes) {
  showWindow();
  window_.hide();
  window_.readyToShow();
  loop_.advance(AT_LATEST_MS);
  EXPECT_EQ(taken(), (Steps{"make", "hide"}));
  EXPECT_FALSE(window_.isVisible());
  loop_.advance(RELEASE_MS);
  EXPECT_EQ(taken(), Steps{"release"});
}

TEST_F(WindowLifetimeTest, APreparedPageIsHeldForItsTimeWithoutCuttingAHidesMinute) {
  constexpr std::int64_t MENU_OPEN_MS = 1000;
  struct Case {
    const char* name;
    bool hiddenBefore;  // shown and hidden just before the menu opened
    std::int64_t releasedAfterMs;
    Steps made;
  };
  const Case cases[] = {
      {"from nothing: held from the menu's closing",
       false,
       MENU_OPEN_MS + HOLD_MS,
       {"make", "stage"}},
      {"a minute after a hide still runs", true, RELEASE_MS, {"stage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hiddenBefore) {
      shownAndReady();
      window_.hide();
      taken();
    }
    window_.prepare(HOLD_MS);
    window_.keepPrepared(HOLD_MS / 2);  // a shorter hold does not cut it short
    EXPECT_EQ(taken(), c.made);
    window_.readyToShow();
    EXPECT_TRUE(window_.steps.empty()) << "prepared: not shown";
    loop_.advance(MENU_OPEN_MS);
    window_.keepPrepared(HOLD_MS);  // the menu closed with no choice
    loop_.advance(c.releasedAfterMs - MENU_OPEN_MS - 1);
    EXPECT_EQ(window_.steps, Steps{}) << "held";
    loop_.advance(1);
    EXPECT_EQ(taken(), Steps{"release unshown"});
    EXPECT_FALSE(window_.isVisible());
    EXPECT_EQ(loop_.pendingTimers(), 0u);
    window_.keepPrepared(HOLD_MS);
    EXPECT_EQ(loop_.pendingTimers(), 0u) << "nothing prepared is left to hold";
  }
}

TEST_F(WindowLifetimeTest, APreparedPageIsShownAtOnceAndNoLongerHeld) {
  window_.prepare(HOLD_MS);
  window_.readyToShow();
  window_.keepPrepared(HOLD_MS);
  taken();
  showWindow();
  EXPECT_EQ(taken(), REVEALED) << "the prepared page, not a new one";
  loop_.advance(RELEASE_MS * 2);
  EXPECT_TRUE(window_.steps.empty()) << "shown: no longer held for the menu";

  // Prepared while a show waits for the page, or while it is in view: the show is not held back,
  // nothing is made twice, nothing is armed.
  window_.hide();
  loop_.advance(RELEASE_MS);
  taken();
  showWindow();
  window_.prepare(HOLD_MS);
  window_.keepPrepared(HOLD_MS);
  window_.readyToShow();
  window_.prepare(HOLD_MS);
  window_.keepPrepared(HOLD_MS);
  EXPECT_EQ(taken(), (Steps{"make", "show", "unminimize", "focus"}));
  EXPECT_EQ(loop_.pendingTimers(), 0u);
}

TEST_F(WindowLifetimeTest, APrepareBeforeTheShowIsReportedKeepsTheShownWindow) {
  window_.atMake = RecordingLifetime::AtMake::READY;
  window_.show();
  window_.visible = false;  // the window process has not said it is in view yet
  window_.prepare(HOLD_MS);
  window_.visible = true;
  window_.windowShown();
  loop_.advance(RELEASE_MS * 2);
  EXPECT_EQ(taken(), (Steps{"make", "show", "stage"}));
}

TEST_F(WindowLifetimeTest, WithoutAPageTheWindowShowsWhatItHasInsteadForGood) {
  struct Case {
    const char* name;
    bool atMake;  // reported inside makePage, as a missing runtime is
    Steps shown;
  };
  const Case cases[] = {
      {"at once", true, {"make", "show", "unminimize", "focus"}},
      {"later", false, {"make", "show", "unminimize", "focus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLifetime window(loop_);
    if (c.atMake) window.atMake = RecordingLifetime::AtMake::FAIL;
    window.show();
    window.unminimize();
    window.setFocus();
    if (!c.atMake) window.pageFailed();
    EXPECT_EQ(window.steps, c.shown);
    EXPECT_EQ(loop_.pendingTimers(), 0u);

    // Later shows reuse it: no new attempt, no release to wait for, nothing prepared.
    window.steps.clear();
    window.hide();
    loop_.advance(RELEASE_MS);
    window.prepare(HOLD_MS);
    window.show();
    window.pageFailed();
    window.readyToShow();
    EXPECT_EQ(window.steps, (Steps{"hide", "show"}));
  }
}

TEST_F(WindowLifetimeTest, AFailureWhileHiddenShowsOnlyAtTheNextShow) {
  showWindow();
  window_.hide();
  taken();
  window_.pageFailed();
  EXPECT_TRUE(window_.steps.empty());
  window_.show();
  EXPECT_EQ(taken(), Steps{"show"});
}

TEST_F(WindowLifetimeTest, APageThatCannotStartLeavesNothingAndTheNextRequestTriesAgain) {
  window_.atMake = RecordingLifetime::AtMake::THROW;
  EXPECT_THROW(window_.show(), HostError);
  EXPECT_THROW(window_.prepare(HOLD_MS), HostError);
  EXPECT_EQ(loop_.pendingTimers(), 0u);
  window_.unminimize();  // not waiting for a page: straight to the window
  EXPECT_EQ(taken(), (Steps{"make", "make", "unminimize"}));

  window_.atMake = RecordingLifetime::AtMake::READY;
  window_.show();
  EXPECT_EQ(taken(), (Steps{"make", "show"}));
}

TEST_F(WindowLifetimeTest, APageThatWentAwayIsMadeAnewAndNothingOfTheOldOneFires) {
  window_.prepare(HOLD_MS);
  window_.pageGone();
  showWindow();
  window_.pageGone();  // while the show waits for it
  loop_.advance(RELEASE_MS);
  EXPECT_EQ(taken(), (Steps{"make", "stage", "make"}));
  EXPECT_EQ(loop_.pendingTimers(), 0u);

  showWindow();
  window_.readyToShow();
  EXPECT_EQ(taken(), (Steps{"make", "show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace orvalia::host
