#include "host/windows/RunKeyAutostart.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/windows/Utf16.h"
#include "host/windows/WindowsErrorText.h"

namespace orvalia::host {

namespace {

using Key = RunKeyAutostart::Key;

std::optional<std::wstring> readString(const Key& key, const wchar_t* name) {
  DWORD bytes = 0;
  constexpr DWORD TYPES = RRF_RT_REG_SZ;  // a REG_EXPAND_SZ value comes expanded too
  if (RegGetValueW(key.root, key.path.c_str(), name, TYPES, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key.root, key.path.c_str(), name, TYPES, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// Explorer marks an entry the user turned off with an odd first byte (2 on, 3 off).
bool markedOff(const Key& key, const wchar_t* name) {
  BYTE data[12] = {};
  DWORD bytes = sizeof(data);
  const LSTATUS status =
      RegGetValueW(key.root, key.path.c_str(), name, RRF_RT_REG_BINARY, nullptr, data, &bytes);
  return (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && bytes > 0 && (data[0] & 1) != 0;
}

// The program a Run value starts: the quoted first part, or the text up to the first blank.
std::wstring programOf(const std::wstring& command) {
  if (!command.empty() && command.front() == L'"') {
    const auto close = command.find(L'"', 1);
    return close == std::wstring::npos ? std::wstring() : command.substr(1, close - 1);
  }
  return command.substr(0, command.find(L' '));
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::filesystem::path executable)
    : RunKeyAutostart(std::move(executable), Keys{}) {}

RunKeyAutostart::RunKeyAutostart(std::filesystem::path executable, Keys keys)
    : executable_(std::move(executable)), keys_(std::move(keys)) {}

std::wstring RunKeyAutostart::commandFor(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\" " + widen(HostConfig::HIDDEN_ARGUMENT);
}

bool RunKeyAutostart::names(const Key& run) const {
  const auto command = readString(run, VALUE_NAME);
  return command && samePath(programOf(*command), executable_.wstring());
}

// Explorer keeps the mark of a machine-wide entry in the machine's record; the user's own record
// is honoured too, so that a mark left there also counts.
bool RunKeyAutostart::machineTurnedOff() const {
  return markedOff(keys_.machineApproved, VALUE_NAME) || markedOff(keys_.userApproved, VALUE_NAME);
}

void RunKeyAutostart::enable() {
  if (names(keys_.machineRun)) {
    // A user value of this program too would start it twice at log-on, and the second start
    // shows the window.
    if (names(keys_.userRun)) {
      const LSTATUS status =
          RegDeleteKeyValueW(keys_.userRun.root, keys_.userRun.path.c_str(), VALUE_NAME);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        throw HostError(windowsError("cannot remove the user's Run value", status));
      }
    }
    // Turned off by the user or the administrator: their choice stands, and enabling fails (the
    // entry stays not enabled).
    if (machineTurnedOff()) {
      spdlog::info("start at log-on: the machine-wide Run value is turned off (StartupApproved)");
      throw HostError("the machine-wide start-up entry is turned off (StartupApproved)");
    }
    spdlog::info("start at log-on: by the machine-wide Run value");
    return;
  }

  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(keys_.userRun.root, keys_.userRun.path.c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) throw HostError(windowsError("cannot open the Run key", status));
  const std::wstring command = commandFor(executable_);
  status =
      RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw HostError(windowsError("cannot write the Run value", status));

  if (!markedOff(keys_.userApproved, VALUE_NAME)) return;
  status = RegDeleteKeyValueW(keys_.userApproved.root, keys_.userApproved.path.c_str(), VALUE_NAME);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    throw HostError(windowsError("cannot clear the start-up entry's off mark", status));
  }
}

std::optional<std::filesystem::path> RunKeyAutostart::userEntryOfAnotherCopy() const {
  const auto command = readString(keys_.userRun, VALUE_NAME);
  if (!command || markedOff(keys_.userApproved, VALUE_NAME)) return std::nullopt;
  const std::wstring program = programOf(*command);
  if (program.empty() || samePath(program, executable_.wstring())) return std::nullopt;
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;  // a value left behind by a copy that is gone
  }
  return std::filesystem::path(program);
}

bool RunKeyAutostart::isEnabled() const {
  if (names(keys_.machineRun)) return !machineTurnedOff();
  return names(keys_.userRun) && !markedOff(keys_.userApproved, VALUE_NAME);
}

}  // namespace orvalia::host
