#include "host/windows/RunKeyAutostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "tests/fakes/TempFolder.h"
#include "tests/unit/host/CoreRig.h"

namespace orvalia::host {
namespace {

// Scratch keys under HKCU for one test (the user's and the machine's Run and StartupApproved keys),
// removed afterwards.
struct RunKeyAutostartTest : ::testing::Test {
  std::wstring root = L"Software\\OrvaliaTests\\RunKey" + std::to_wstring(GetCurrentProcessId());
  std::wstring runKey = root + L"\\Run";
  std::wstring approvedKey = root + L"\\Approved";
  std::wstring machineRunKey = root + L"\\MachineRun";
  std::wstring machineApprovedKey = root + L"\\MachineApproved";
  std::filesystem::path exe = L"C:\\Program Files\\RED Orvalia\\red-orvalia.exe";

  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

  RunKeyAutostart::Keys keys(std::wstring run) const {
    return {{HKEY_CURRENT_USER, std::move(run)},
            {HKEY_CURRENT_USER, approvedKey},
            {HKEY_CURRENT_USER, machineRunKey},
            {HKEY_CURRENT_USER, machineApprovedKey}};
  }
  RunKeyAutostart autostart(const std::filesystem::path& executable) const {
    return RunKeyAutostart(executable, keys(runKey));
  }

  void writeValue(const std::wstring& key, DWORD type, const void* data, DWORD bytes) const {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), RunKeyAutostart::VALUE_NAME, type,
                              data, bytes),
              ERROR_SUCCESS);
  }
  void writeRun(const std::wstring& command) const { writeCommand(runKey, command); }
  void writeCommand(const std::wstring& key, const std::wstring& command) const {
    writeValue(key, REG_SZ, command.c_str(),
               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  void writeApproved(BYTE first) const { writeMark(approvedKey, first); }
  void writeMark(const std::wstring& key, BYTE first) const {
    const BYTE data[12] = {first};
    writeValue(key, REG_BINARY, data, sizeof(data));
  }
  std::optional<BYTE> readMark(const std::wstring& key) const {
    BYTE data[12] = {};
    DWORD bytes = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), RunKeyAutostart::VALUE_NAME, RRF_RT_REG_BINARY,
                     nullptr, data, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return data[0];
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
  RunKeyAutostart service(exe, keys(root + L"\\" + std::wstring(300, L'k')));
  EXPECT_THROW(service.enable(), HostError);
  EXPECT_FALSE(service.isEnabled());
}

// A per-machine installation's HKLM value starts the program at every user's log-on.
TEST_F(RunKeyAutostartTest, AMachineWideValueOfThisProgramIsEnoughAndNoUserValueIsWritten) {
  const std::wstring command = L"\"C:\\Program Files\\RED Orvalia\\red-orvalia.exe\" --hidden";
  writeCommand(machineRunKey, command);
  auto service = autostart(exe);
  EXPECT_TRUE(service.isEnabled());
  service.enable();
  EXPECT_EQ(readRun(), std::nullopt);
  EXPECT_TRUE(service.isEnabled());

  // A user value of this same program would start it a second time: enabling removes it.
  writeRun(command);
  service.enable();
  EXPECT_EQ(readRun(), std::nullopt);
  EXPECT_TRUE(service.isEnabled());

  // A machine-wide value of another copy does not count: this one writes its own.
  writeCommand(machineRunKey, L"\"C:\\Old\\red-orvalia.exe\" --hidden");
  EXPECT_FALSE(service.isEnabled());
  service.enable();
  EXPECT_EQ(readRun(), command);
  EXPECT_TRUE(service.isEnabled());
}

TEST_F(RunKeyAutostartTest, AMachineWideEntryTurnedOffStaysOffAndIsNotEnabled) {
  struct Case {
    std::optional<BYTE> userMark;
    std::optional<BYTE> machineMark;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {0x02, std::nullopt, true},
      {std::nullopt, 0x02, true},
      {0x03, std::nullopt, false},
      {std::nullopt, 0x03, false},
      {0x02, 0x03, false},
      {0x03, 0x02, false},
  };
  writeCommand(machineRunKey, RunKeyAutostart::commandFor(exe));
  for (const auto& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, approvedKey.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, machineApprovedKey.c_str());
    if (c.userMark) writeMark(approvedKey, *c.userMark);
    if (c.machineMark) writeMark(machineApprovedKey, *c.machineMark);
    auto service = autostart(exe);
    const std::string label = "user " + std::to_string(c.userMark.value_or(0)) + ", machine " +
                              std::to_string(c.machineMark.value_or(0));
    EXPECT_EQ(service.isEnabled(), c.enabled) << label;
    // Every start enables: the choice is kept, no user value is added, and enabling an entry
    // that stays off fails.
    if (c.enabled) {
      EXPECT_NO_THROW(service.enable()) << label;
    } else {
      EXPECT_THROW(service.enable(), HostError) << label;
    }
    EXPECT_EQ(service.isEnabled(), c.enabled) << label;
    EXPECT_EQ(readMark(approvedKey), c.userMark) << label;
    EXPECT_EQ(readMark(machineApprovedKey), c.machineMark) << label;
    EXPECT_EQ(readRun(), std::nullopt) << label;
  }
}

// The self-test's "inicio" line, through the core as the program wires it, over a per-machine
// installation's value: on for the user, unless the user turned it off.
TEST_F(RunKeyAutostartTest, TheSelfTestCountsTheMachineWideValueAndTheUsersOffMark) {
  struct Case {
    std::optional<BYTE> userMark;
    const char* status;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "ok", "La app se abre al iniciar sesión."},
      {0x03, "warn",
       "No arranca con el sistema: tras reiniciar el equipo el atajo no funcionará hasta abrir "
       "la app."},
  };
  writeCommand(machineRunKey, RunKeyAutostart::commandFor(exe));
  for (const auto& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, approvedKey.c_str());
    if (c.userMark) writeMark(approvedKey, *c.userMark);
    VirtualLoop loop;
    auto service = autostart(exe);
    CoreRig core(loop,
                 [&](const std::function<bool()>& done) {
                   loop.runUntilIdle();
                   return done();
                 },
                 {"windows", nullptr, &service});
    std::optional<nlohmann::json> inicio;
    for (const auto& line : core.call("verify_device")) {
      if (line["id"] == "inicio") inicio = line;
    }
    ASSERT_TRUE(inicio.has_value());
    EXPECT_EQ((*inicio)["status"], c.status);
    EXPECT_EQ((*inicio)["detail"], c.detail);
    EXPECT_EQ(readRun(), std::nullopt);  // the start (init) wrote no user value
  }
}

// Two installed copies: the per-machine one steps aside at log-on only for another copy that the
// user's own value starts and that is still there.
TEST_F(RunKeyAutostartTest, TheUsersEntryOfAnotherCopyIsNamedOnlyWhenThatCopyExistsAndIsOn) {
  TempFolder folder;
  const std::filesystem::path other = folder.path() / "red-orvalia.exe";
  std::FILE* file = _wfopen(other.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct Case {
    const char* what;
    std::optional<std::wstring> command;  // the user's Run value
    std::optional<BYTE> mark;             // Explorer's StartupApproved first byte
    bool names;
  };
  const Case cases[] = {
      {"no user value", std::nullopt, std::nullopt, false},
      {"this program's own value", RunKeyAutostart::commandFor(exe), std::nullopt, false},
      {"another copy that exists", RunKeyAutostart::commandFor(other), std::nullopt, true},
      {"another copy, its entry turned on", RunKeyAutostart::commandFor(other), 2, true},
      {"another copy, its entry turned off", RunKeyAutostart::commandFor(other), 3, false},
      {"a copy that is gone", RunKeyAutostart::commandFor(folder.path() / "gone.exe"), std::nullopt,
       false},
      {"a folder, not a program", L"\"" + folder.path().wstring() + L"\" --hidden", std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
    if (c.command) writeRun(*c.command);
    if (c.mark) writeApproved(*c.mark);
    const auto named = autostart(exe).userEntryOfAnotherCopy();
    EXPECT_EQ(named.has_value(), c.names) << c.what;
    if (c.names && named) {
      EXPECT_EQ(named->wstring(), other.wstring()) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvalia::host
