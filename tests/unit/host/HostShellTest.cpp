#include "host/common/HostShell.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "tests/fakes/host/FakeHostServices.h"
#include "tests/unit/host/FakeSecretStore.h"

namespace orvalia::host {
namespace {

using ShellJournal = std::vector<std::string>;

// The first start: start(), then `whileRunning` as the loop, or the later start's hand-over.
class ScriptedInstance final : public SingleInstance {
 public:
  bool later = false;
  std::function<void(const std::function<void()>&)> whileRunning;

  int run(std::function<int()> start, std::function<void()> onSecondStart) override {
    if (later) return HAND_OVER_EXIT_STATUS;
    const int status = start();
    if (status != 0) return status;
    if (whileRunning) whileRunning(onSecondStart);
    return quitStatus_;
  }
  void quit(int status) override { quitStatus_ = status; }

 private:
  int quitStatus_ = -1;  // the loop never ended
};

class ShellPrestart final : public WindowPrestart {
 public:
  void prepare(std::int64_t) override {}
  void keepPrepared(std::int64_t) override {}
};

// Its parts' lives go into the journal; the step named in failAt throws.
class JournalShell final : public HostShell {
 public:
  JournalShell(SingleInstance& instance, EventLoop& loop, ShellJournal& journal, std::string failAt)
      : HostShell(instance, loop,
                  [this](HostParts) {
                    step("core");
                    return std::make_unique<JournalCore>(journal_);
                  }),
        journal_(journal),
        failAt_(std::move(failAt)) {}

  void exit(int status) { requestExit(status); }

  FakeWindow window;

 private:
  class JournalCore final : public CoreRuntime {
   public:
    explicit JournalCore(ShellJournal& journal) : journal_(journal) {}
    ~JournalCore() override { journal_.push_back("core gone"); }

   private:
    ShellJournal& journal_;
  };

  void step(const std::string& name) {
    journal_.push_back(name);
    if (name == failAt_) throw HostError(name + " failed");
  }

  std::shared_ptr<spdlog::logger> makeLogger() override {
    step("logger");
    return std::make_shared<spdlog::logger>("shell",
                                            std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  void prepare() override { step("prepare"); }
  std::unique_ptr<SecretStore> makeSecretStore() override {
    step("secrets");
    return std::make_unique<FakeSecretStore>();
  }
  Window makeWindow() override {
    step("window");
    return Window{window, prestart_, page_};
  }
  void makeTray(TrayMenu&) override { step("tray"); }
  Notifier& makeNotifier() override {
    step("notifier");
    return notifier_;
  }
  void ready() override { step("ready"); }
  void loopEnded(int status) override {
    journal_.push_back("loop ended " + std::to_string(status));
  }
  void dropTray() override { journal_.push_back("drop tray"); }
  void dropWindow() override { journal_.push_back("drop window"); }

  ShellJournal& journal_;
  std::string failAt_;
  ShellPrestart prestart_;
  FakePage page_;
  FakeNotifier notifier_;
};

TEST(HostShell, RunsTheLoopOnWhatItBuiltAndTakesTheCoreDownFirst) {
  VirtualLoop loop;
  ScriptedInstance instance;
  ShellJournal journal;
  JournalShell shell(instance, loop, journal, "");
  instance.whileRunning = [&](const std::function<void()>& secondStart) {
    journal.push_back("running");
    secondStart();
    shell.exit(7);
  };

  EXPECT_EQ(shell.run(), 7);
  EXPECT_EQ(journal, (ShellJournal{"logger", "prepare", "secrets", "window", "tray", "notifier",
                                   "core", "ready", "running", "loop ended 7", "core gone",
                                   "drop tray", "drop window"}));
  EXPECT_EQ(shell.window.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
}

// A step that throws ends the start with the set-up failure, and what was made goes in the
// tear-down's order; the loop never runs.
TEST(HostShell, AFailedStepEndsTheStartAndTakesDownWhatWasMade) {
  const ShellJournal full{"logger", "prepare",  "secrets", "window",
                          "tray",   "notifier", "core",    "ready"};
  for (std::size_t failing = 0; failing < full.size(); ++failing) {
    SCOPED_TRACE(full[failing]);
    VirtualLoop loop;
    ScriptedInstance instance;
    instance.whileRunning = [](const std::function<void()>&) { ADD_FAILURE() << "the loop ran"; };
    ShellJournal journal;
    JournalShell shell(instance, loop, journal, full[failing]);

    EXPECT_EQ(shell.run(), HostShell::SETUP_FAILED_EXIT_STATUS);
    ShellJournal expected(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(failing) + 1);
    if (failing >= 7) expected.push_back("core gone");  // "ready" failed: the core ran
    expected.insert(expected.end(), {"drop tray", "drop window"});
    EXPECT_EQ(journal, expected);
  }
}

TEST(HostShell, ALaterStartBuildsNothing) {
  VirtualLoop loop;
  ScriptedInstance instance;
  instance.later = true;
  ShellJournal journal;
  JournalShell shell(instance, loop, journal, "");

  EXPECT_EQ(shell.run(), SingleInstance::HAND_OVER_EXIT_STATUS);
  EXPECT_EQ(journal, (ShellJournal{"drop tray", "drop window"}));
}

}  // namespace
}  // namespace orvalia::host
