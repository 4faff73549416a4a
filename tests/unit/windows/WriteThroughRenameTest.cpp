#include "host/windows/WriteThroughRename.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/SettingsStore.h"
#include "tests/fakes/RecordingConsole.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

struct WriteThroughRenameTest : ::testing::Test {
  fs::path root =
      fs::temp_directory_path() / ("orvalia-rename-" + std::to_string(GetCurrentProcessId()));
  // A folder whose name is not ASCII, as a user's profile folder may be.
  fs::path dir = root / L"configuración";

  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(WriteThroughRenameTest, ReplacesTheRecordAndLeavesNoTemporaryFile) {
  const auto temp = dir / "record.json.tmp";
  const auto record = dir / "record.json";
  write(record, "old");
  write(temp, "new");
  writeThroughRename(temp, record);
  EXPECT_EQ(read(record), "new");
  EXPECT_FALSE(fs::exists(temp));

  write(temp, "first");
  fs::remove(record);
  writeThroughRename(temp, record);  // no record yet
  EXPECT_EQ(read(record), "first");
}

TEST_F(WriteThroughRenameTest, FailuresAreFilesystemErrorsNamingBothPathsAndKeepTheRecord) {
  const auto record = dir / "record.json";
  write(record, "old");
  try {
    writeThroughRename(dir / "missing.tmp", record);
    ADD_FAILURE() << "a missing temporary file was renamed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), dir / "missing.tmp");
    EXPECT_EQ(e.path2(), record);
    EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(read(record), "old");

  const auto temp = dir / "record.tmp";
  write(temp, "new");
  const auto folder = dir / "a folder";
  fs::create_directories(folder);
  EXPECT_THROW(writeThroughRename(temp, folder), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(WriteThroughRenameTest, TheSettingsStoreSavesThroughItAndReportsAFailedRename) {
  RecordingConsole console;
  const fs::path folder = root / "settings";
  SettingsStore store(folder, console, &writeThroughRename);
  Settings saved;
  saved.shortcut = "Control+Alt+P";
  saved.nombre = "José Núñez";
  saved.lastPanicoId = 42;
  ASSERT_TRUE(store.save(saved)) << ::testing::PrintToString(console.lines());
  EXPECT_EQ(store.load(), saved);
  EXPECT_TRUE(console.lines().empty());

  // The rename step fails (a folder holds the record's place): the save reports it, logs it and
  // leaves no temporary file behind.
  const fs::path record = store.filePath();
  fs::remove(record);
  fs::create_directories(record);
  Settings other;
  other.shortcut = "Control+Alt+X";
  EXPECT_FALSE(store.save(other));
  EXPECT_TRUE(fs::is_directory(record));
  EXPECT_FALSE(fs::exists(record.native() + L".tmp"));
  EXPECT_EQ(console.linesAt("error").size(), 1u);
}

}  // namespace
}  // namespace orvalia::host
