#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/SettingsStore.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/unit/core/ControllerRig.h"

namespace orvalia {
namespace {

namespace fs = std::filesystem;

Settings record(const char* shortcut, const char* nombre, int lastPanicoId) {
  Settings s;
  s.shortcut = shortcut;
  s.nombre = nombre;
  s.lastPanicoId = lastPanicoId;
  return s;
}

TEST(SettingsStoreTest, SavedRecordIsLoadedBackAndWrittenInKeyOrder) {
  TempFolder folder;
  RecordingConsole console;
  // Created on demand; a non-ASCII folder name as in a user profile "C:\Users\Núñez".
  SettingsStore store(folder.path() / "nested" / fs::path(u8"configuración"), console);

  ASSERT_TRUE(store.save(record("Super+Shift+F12", "Ana Pérez", 41)));

  EXPECT_EQ(store.filePath(),
            folder.path() / "nested" / fs::path(u8"configuración") / "redorvalia.settings.json");
  EXPECT_EQ(readFile(store.filePath()),
            R"({"shortcut":"Super+Shift+F12","nombre":"Ana Pérez","lastPanicoId":41})");
  EXPECT_EQ(SettingsStore(store.filePath().parent_path(), console).load(),
            record("Super+Shift+F12", "Ana Pérez", 41));
  fs::path temporary = store.filePath();
  temporary += SettingsStore::TEMP_SUFFIX;
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(console.lines().empty());
}

TEST(SettingsStoreTest, UnusableFileGivesTheEmptyRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file at all
  };
  const Case cases[] = {
      {"missing", std::nullopt}, {"empty", ""},       {"not JSON", "{\"shortcut\": \"Contr"},
      {"array", "[1,2]"},        {"string", "\"x\""}, {"binary", std::string("\xff\xfe\0{", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    RecordingConsole console;
    if (c.text) writeFile(folder.path() / SettingsStore::FILE_NAME, *c.text);
    EXPECT_EQ(SettingsStore(folder.path(), console).load(), Settings{});
  }
}

TEST(SettingsStoreTest, FailedRenameKeepsThePreviousFileAndReportsIt) {
  TempFolder folder;
  RecordingConsole console;
  bool failRename = false;
  SettingsStore store(folder.path(), console, [&](const fs::path& from, const fs::path& to) {
    if (failRename) {
      throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::io_error));
    }
    fs::rename(from, to);
  });
  ASSERT_TRUE(store.save(record("Control+Alt+P", "Ana", 7)));
  const std::string before = readFile(store.filePath());

  failRename = true;
  EXPECT_FALSE(store.save(record("Control+Alt+X", "Otro nombre", 8)));

  EXPECT_EQ(readFile(store.filePath()), before);
  EXPECT_EQ(store.load(), record("Control+Alt+P", "Ana", 7));
  EXPECT_FALSE(fs::exists(store.filePath().string() + ".tmp"));
  ASSERT_EQ(console.linesAt("error").size(), 1u);
  EXPECT_EQ(console.linesAt("error")[0].text.rfind("[settings] no se pudo guardar", 0), 0u);
}

TEST(SettingsStoreTest, UnwritableFolderIsReportedWithoutThrowing) {
  TempFolder folder;
  RecordingConsole console;
  writeFile(folder.path() / "blocker", "a file where the folder should be");
  SettingsStore store(folder.path() / "blocker", console);

  EXPECT_FALSE(store.save(record("Control+Alt+P", "Ana", 7)));
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_FALSE(console.linesAt("error").empty());
}

}  // namespace
}  // namespace orvalia
