#include "host/windows/RunKeyAutostart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// A scratch pair of keys under HKCU for one test, removed afterwards.
struct RunKeyAutostartTest : ::testing::Test {
  std::wstring root = L"Software\\OrvaliaTests\\RunKey" + std::to_wstring(GetCurrentProcessId());
  std::wstring runKey = root + L"\\Run";
  std::wstring approvedKey = root + L"\\Approved";
  std::filesystem::path exe = L"C:\\Program Files\\RED Orvalia\\red-orvalia.exe";

  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

  RunKeyAutostart autostart(const std::filesystem::path& executable) const {
    return RunKeyAutostart(executable, runKey, approvedKey);
  }

  void writeValue(const std::wstring& key, DWORD type, const void* data, DWORD bytes) const {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), RunKeyAutostart::VALUE_NAME, type,
                              data, bytes),
              ERROR_SUCCESS);
  }
  void writeRun(const std::wstring& command) const {
    writeValue(runKey, REG_SZ, command.c_str(),
               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  void writeApproved(BYTE first) const {
    const BYTE data[12] = {first};
    writeValue(approvedKey, REG_BINARY, data, sizeof(data));
  }
  std::optional<std::wstring> readRun() const {
    wchar_t buffer[1024];
    DWORD bytes = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, runKey.c_str(), RunKeyAutostart::VALUE_NAME, RRF_RT_REG_SZ,
                     nullptr, buffer, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(buffer);
  }
};

TEST_F(RunKeyAutostartTest, EnableWritesTheQuotedProgramWithHiddenAndIsThenEnabled) {
  auto service = autostart(exe);
  EXPECT_FALSE(service.isEnabled());  // no key at all yet
  service.enable();
  EXPECT_EQ(readRun(), L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe\" --hidden");
  EXPECT_TRUE(service.isEnabled());
  service.enable();  // again: harmless
  EXPECT_TRUE(service.isEnabled());
}

TEST_F(RunKeyAutostartTest, EnabledOnlyWhenTheValueNamesThisProgram) {
  struct Case {
    const wchar_t* command;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe\" --hidden", true},
      {L"\"c:\\program files\\red orvalia\\RED-ORVALIA.EXE\" --hidden", true},  // case-blind
      {L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe\"", true},
      {L"\"C:\\Old\\red-orvalia.exe\" --hidden", false},  // a copy elsewhere
      {L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe.bak\" --hidden", false},
      {L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe", false},         // unclosed quote
      {L"C:\\Program Files\\RED Orvalia\\red-orvalia.exe --hidden", false},  // unquoted, split
      {L"", false},
  };
  for (const auto& c : cases) {
    writeRun(c.command);
    EXPECT_EQ(autostart(exe).isEnabled(), c.enabled) << std::filesystem::path(c.command).string();
  }
  const std::filesystem::path plain = L"C:\\Apps\\red-orvalia.exe";
  writeRun(L"C:\\Apps\\red-orvalia.exe --hidden");
  EXPECT_TRUE(autostart(plain).isEnabled());  // an unquoted path without blanks
}

TEST_F(RunKeyAutostartTest, AnEntryTheUserTurnedOffIsNotEnabledUntilEnabledAgain) {
  auto service = autostart(exe);
  service.enable();
  writeApproved(0x03);  // turned off in the start-up list
  EXPECT_FALSE(service.isEnabled());
  service.enable();
  EXPECT_TRUE(service.isEnabled());
  writeApproved(0x02);  // the mark of an entry left on
  EXPECT_TRUE(service.isEnabled());
  service.enable();
  EXPECT_TRUE(service.isEnabled());
}

TEST_F(RunKeyAutostartTest, ProgramPathsWithNonAsciiCharactersRoundTrip) {
  const std::filesystem::path unicode = L"C:\\Usuarios\\José Núñez\\程序\\red-orvalia.exe";
  auto service = autostart(unicode);
  service.enable();
  EXPECT_EQ(readRun(), L"\"C:\\Usuarios\\José Núñez\\程序\\red-orvalia.exe\" --hidden");
  EXPECT_TRUE(service.isEnabled());
  EXPECT_FALSE(autostart(exe).isEnabled());
}

TEST_F(RunKeyAutostartTest, AKeyThatCannotBeWrittenFailsWithHostError) {
  // Key names are at most 255 characters long.
  RunKeyAutostart service(exe, root + L"\\" + std::wstring(300, L'k'), approvedKey);
  EXPECT_THROW(service.enable(), HostError);
  EXPECT_FALSE(service.isEnabled());
}

TEST(RunKeyAutostartCurrentExecutable, IsTheAbsolutePathOfThisTestProgram) {
  const auto path = RunKeyAutostart::currentExecutable();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.extension(), ".exe");
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace orvalia::host
