// The resident side of the window process, against a stand-in window program that speaks the
// link's protocol without a display: it writes down what it is asked and answers as the window
// process does.
#include "host/linux/WindowProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "host/common/TrayMenu.h"

namespace orvalia::host {
namespace {

using Lines = std::vector<std::string>;

// Each request as one line of the log (the op, and the text of a message); answers a show or hide
// as the window mapping or unmapping, echoes a message, ends on the message "end" and reports
// an ended web process on "web ended".
constexpr const char* STAND_IN = R"(#!/usr/bin/env python3
import json, os, socket, sys
log = open(os.environ["ORVALIA_STAND_IN_LOG"], "a", buffering=1)
link = socket.socket(fileno=3)
def tell(event, **fields):
    link.sendall((json.dumps(dict(ev=event, **fields)) + "\n").encode())
pending = b""
while True:
    data = link.recv(65536)
    if not data:
        sys.exit(0)
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        message = json.loads(line)
        op = message.pop("op")
        if op == "init":
            log.write("init " + json.dumps(message, sort_keys=True) + "\n")
            tell("page", id=1)
            continue
        log.write(op + (" " + message["text"] if op == "message" else "") + "\n")
        if op == "quit":
            sys.exit(0)
        if op in ("show", "hide"):
            tell("visible", value=op == "show")
        if op == "message" and message["text"] == "end":
            os._exit(3)
        if op == "message" and message["text"] == "web ended":
            tell("ended", reason=1)
        elif op == "message":
            tell("message", text="echo " + message["text"], origin="orvalia://app")
)";

class WindowProcessTest : public ::testing::Test {
 protected:
  WindowProcessTest() {
    char pattern[] = "/tmp/orvalia-window-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    program_ = dir_ / "red-orvalia-window";
    std::ofstream(program_) << STAND_IN;
    ::chmod(program_.c_str(), 0700);
    log_ = dir_ / "requests";
    ::setenv("ORVALIA_STAND_IN_LOG", log_.c_str(), 1);
  }
  ~WindowProcessTest() override {
    window_.reset();
    std::filesystem::remove_all(dir_);
  }

  WindowProcess& window(std::string program = {}) {
    WindowProcess::Options options;
    options.program = program.empty() ? program_.string() : program;
    options.serviceOrigin = "https://servicio.example";
    options.dataDir = "/data/webkit";
    options.cacheDir = "/cache/webkit";
    options.iconFile = "/icons/red-orvalia.png";
    window_ = std::make_unique<WindowProcess>(loop_, options);
    window_->onMessage([this](const std::string& text, const std::string& origin) {
      received_.push_back(text + " from " + origin);
    });
    return *window_;
  }

  // Runs the link and the loop until done() holds; false after 10 s.
  template <class Done>
  bool until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      loop_.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  Lines requests() const {
    std::ifstream in(log_);
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The requests since the last call, once there are count of them.
  Lines next(std::size_t count) {
    const bool arrived = until([&] { return requests().size() >= seen_ + count; });
    Lines all = requests();
    EXPECT_TRUE(arrived) << ::testing::PrintToString(all);
    Lines fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  // Nothing more arrives while the link is run for a moment.
  Lines quietFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    until([&] { return std::chrono::steady_clock::now() > end; });
    return next(0);
  }

  std::filesystem::path dir_;
  std::filesystem::path program_;
  std::filesystem::path log_;
  VirtualLoop loop_;
  std::unique_ptr<WindowProcess> window_;
  std::size_t seen_ = 0;
  Lines received_;
};

const std::string INIT =
    R"(init {"cacheDir": "/cache/webkit", "dataDir": "/data/webkit", "developerTools": false, )"
    R"("developmentServer": false, "iconFile": "/icons/red-orvalia.png", )"
    R"("serviceOrigin": "https://servicio.example"})";

TEST_F(WindowProcessTest, IsStartedByTheFirstShowAndCarriesTheWindowAndThePageBothWays) {
  WindowProcess& shown = window();
  shown.postMessage(R"({"kind":"state"})");
  shown.pageReady();
  EXPECT_TRUE(quietFor(std::chrono::milliseconds(100)).empty()) << "no process before a show";
  EXPECT_EQ(shown.pageId(), 0u);

  shown.show();
  shown.unminimize();
  shown.setFocus();
  EXPECT_EQ(next(4), (Lines{INIT, "show", "unminimize", "focus"}));
  ASSERT_TRUE(until([&] { return shown.isVisible(); })) << "told by the window process";
  const std::uint64_t page = shown.pageId();
  EXPECT_EQ(page, (std::uint64_t{1} << 32) | 1u) << "its first process, its first page";

  shown.postMessage(R"({"kind":"state"})");
  shown.pageReady();
  EXPECT_EQ(next(2), (Lines{R"(message {"kind":"state"})", "ready"}));
  ASSERT_TRUE(until([&] { return !received_.empty(); }));
  EXPECT_EQ(received_, Lines{R"(echo {"kind":"state"} from orvalia://app)"});

  shown.hide();
  EXPECT_EQ(next(1), Lines{"hide"});
  EXPECT_FALSE(shown.isVisible());
}

TEST_F(WindowProcessTest, EndsAMinuteAfterTheHideOrAfterAnUnshownPreparesHold) {
  struct Case {
    const char* name;
    bool shown;
    std::int64_t endsAfterMs;
    Lines started;
  };
  const Case cases[] = {
      {"shown and hidden", true, WindowLifetime::RELEASE_AFTER_HIDDEN_MS, {INIT, "show", "hide"}},
      {"prepared at the menu", false, TrayMenu::PRESTART_HOLD_MS, {INIT, "prepare"}},
  };
  WindowProcess& resident = window();
  std::uint64_t lastPage = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shown) {
      resident.show();
      ASSERT_TRUE(until([&] { return resident.isVisible(); }));
      resident.hide();
    } else {
      resident.prepare(TrayMenu::PRESTART_HOLD_MS);
    }
    EXPECT_EQ(next(c.started.size()), c.started);
    EXPECT_NE(resident.pageId(), lastPage) << "a page of a new process";
    lastPage = resident.pageId();

    loop_.advance(c.endsAfterMs - 1);
    EXPECT_TRUE(quietFor(std::chrono::milliseconds(100)).empty());
    loop_.advance(1);
    EXPECT_EQ(next(1), Lines{"quit"});
    resident.postMessage("{}");
    EXPECT_TRUE(quietFor(std::chrono::milliseconds(100)).empty()) << "no page, nothing sent";
  }
}

TEST_F(WindowProcessTest, AProcessThatEndsByItselfIsStartedAnewAtTheNextShow) {
  WindowProcess& resident = window();
  resident.show();
  ASSERT_TRUE(until([&] { return resident.isVisible(); }));
  const std::uint64_t first = resident.pageId();
  resident.postMessage("end");
  ASSERT_TRUE(until([&] { return !resident.isVisible(); }));
  EXPECT_EQ(next(3), (Lines{INIT, "show", "message end"}));
  EXPECT_EQ(loop_.pendingTimers(), 0u) << "nothing left to release";

  resident.show();
  EXPECT_EQ(next(2), (Lines{INIT, "show"}));
  ASSERT_TRUE(until([&] { return resident.isVisible(); }));
  EXPECT_NE(resident.pageId(), first);
}

TEST_F(WindowProcessTest, AnEndedWebProcessIsReloadedThreeTimesAMinute) {
  WindowProcess& resident = window();
  resident.show();
  next(2);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    resident.postMessage("web ended");
    EXPECT_EQ(next(2), (Lines{"message web ended", "reload"}));
  }
  resident.postMessage("web ended");
  EXPECT_EQ(next(1), Lines{"message web ended"});
  EXPECT_TRUE(quietFor(std::chrono::milliseconds(200)).empty()) << "the fourth is not reloaded";
}

TEST_F(WindowProcessTest, AProgramThatCannotStartFailsTheShowAndLeavesNothingToRelease) {
  WindowProcess& missing = window((dir_ / "missing").string());
  EXPECT_THROW(missing.show(), HostError);
  EXPECT_THROW(missing.prepare(TrayMenu::PRESTART_HOLD_MS), HostError);
  EXPECT_FALSE(missing.isVisible());
  EXPECT_EQ(loop_.pendingTimers(), 0u);
}

}  // namespace
}  // namespace orvalia::host
