#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/platform/SettingsStore.h"
#include "host/common/DurableReplace.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/tools/SaverRecord.h"
#include "tests/unit/core/ControllerRig.h"

extern char** environ;

namespace orvalia::host {
namespace {

constexpr long long MIN_SAVES = 500;
constexpr int MIN_KILLS = 50;
// A save takes from under a millisecond to tens of milliseconds (fsync), so a kill lands anywhere
// in one of the next few saves.
constexpr int MAX_KILL_DELAY_US = 150000;

// Everything the saver wrote until it died: the number of the last record it reported saved.
struct SaverRun {
  long long lastReported = 0;
  bool killed = false;
};

SaverRun runAndKill(const std::string& folder, long long first, int delayUs) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string firstText = std::to_string(first);
  char* argv[] = {const_cast<char*>(ORVALIA_SETTINGS_SAVER), const_cast<char*>(folder.c_str()),
                  const_cast<char*>(firstText.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ORVALIA_SETTINGS_SAVER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  SaverRun run;
  std::string seen;
  if (spawned == 0) {
    // Kill only once saving is under way: after the first report, at a random moment.
    char c = 0;
    while (read(out[0], &c, 1) == 1) {
      seen += c;
      if (c == '\n') break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  }
  close(out[0]);
  if (!seen.empty() && seen.back() == '\n') seen.pop_back();
  const auto lastLine = seen.rfind('\n');
  if (!seen.empty())
    run.lastReported = std::stoll(seen.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
  return run;
}

// A saver process is killed with SIGKILL at random moments while it saves, again and again:
// after every kill the file holds, whole, the last record reported saved or the one after it.
TEST(SettingsKillTest, RecordIsTheOldOrTheNewOneAfterEveryKillDuringSaves) {
  TempFolder folder;
  RecordingConsole console;
  SettingsStore store(folder.path(), console, durableReplace);
  ASSERT_TRUE(store.save(test::saverRecord(1)));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, MAX_KILL_DELAY_US);
  long long next = 2;
  long long saves = 0;
  int kills = 0;
  while (saves < MIN_SAVES || kills < MIN_KILLS) {
    const SaverRun run = runAndKill(folder.path().string(), next, delayUs(random));
    ASSERT_TRUE(run.killed) << "the saver did not run until killed";
    ASSERT_GE(run.lastReported, next) << "the saver reported no save";
    ++kills;
    saves += run.lastReported - next + 1;

    const std::string text = readFile(store.filePath());
    ASSERT_TRUE(nlohmann::json::parse(text, nullptr, false).is_object())
        << "after kill " << kills << ": " << text.substr(0, 80);
    const Settings loaded = Settings::fromJsonText(text);
    ASSERT_TRUE(loaded.lastPanicoId.is_number_integer()) << text.substr(0, 80);
    const long long n = loaded.lastPanicoId.get<long long>();
    ASSERT_TRUE(n == run.lastReported || n == run.lastReported + 1)
        << "record " << n << " after record " << run.lastReported << " was reported saved";
    ASSERT_EQ(loaded, test::saverRecord(n)) << "a torn record";
    next = n + 1;
  }
  RecordProperty("saves", std::to_string(saves));
  RecordProperty("kills", std::to_string(kills));
}

}  // namespace
}  // namespace orvalia::host
