#include "host/common/DurableReplace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/SettingsStore.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/TempFolder.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

struct DurableReplaceTest : ::testing::Test {
  TempFolder root;
  // A folder whose name is not ASCII, as a user's profile folder may be.
  fs::path dir = root.path() / fs::path(u8"configuración");

  void SetUp() override { fs::create_directories(dir); }

  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(DurableReplaceTest, ReplacesTheRecordAndLeavesNoTemporaryFile) {
  const auto temp = dir / "record.json.tmp";
  const auto record = dir / "record.json";
  write(record, "old");
  write(temp, "new");
  durableReplace(temp, record);
  EXPECT_EQ(read(record), "new");
  EXPECT_FALSE(fs::exists(temp));

  write(temp, "first");
  fs::remove(record);
  durableReplace(temp, record);  // no record yet
  EXPECT_EQ(read(record), "first");
}

TEST_F(DurableReplaceTest, FailuresAreFilesystemErrorsNamingBothPathsAndKeepTheRecord) {
  const auto record = dir / "record.json";
  write(record, "old");
  try {
    durableReplace(dir / "missing.tmp", record);
    ADD_FAILURE() << "a missing temporary file was renamed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), dir / "missing.tmp");
    EXPECT_EQ(e.path2(), record);
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.code().message();
  }
  EXPECT_EQ(read(record), "old");

  const auto temp = dir / "record.tmp";
  write(temp, "new");
  const auto folder = dir / "a folder";
  fs::create_directories(folder);
  write(folder / "inside", "kept");
  EXPECT_THROW(durableReplace(temp, folder), fs::filesystem_error);
  EXPECT_EQ(read(folder / "inside"), "kept");
}

TEST_F(DurableReplaceTest, TheSettingsStoreSavesThroughItAndReportsAFailedRename) {
  RecordingConsole console;
  const fs::path folder = root.path() / "settings";
  SettingsStore store(folder, console, durableReplace);
  Settings saved;
  saved.shortcut = "Control+Alt+P";
  saved.nombre = "José Núñez";
  saved.lastPanicoId = 42;
  ASSERT_TRUE(store.save(saved)) << ::testing::PrintToString(console.lines());
  EXPECT_EQ(store.load(), saved);
  EXPECT_TRUE(console.lines().empty());

  // The rename step fails (a folder that is not empty holds the record's place): the save reports
  // it, logs it and leaves no temporary file behind.
  const fs::path record = store.filePath();
  fs::remove(record);
  fs::create_directories(record);
  write(record / "inside", "kept");
  Settings other;
  other.shortcut = "Control+Alt+X";
  EXPECT_FALSE(store.save(other));
  EXPECT_TRUE(fs::is_directory(record));
  EXPECT_FALSE(fs::exists(fs::path(record) += ".tmp"));
  EXPECT_EQ(console.linesAt("error").size(), 1u);
}

}  // namespace
}  // namespace orvalia::host
