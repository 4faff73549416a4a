// Test tool: reads back what each running copy of a program registered for its restart after an
// update (GetApplicationRestartSettings), independently of the program's code. Prints one JSON
// array, one record per process of that executable name: {"pid", "hresult", "commandLine",
// "flags"} (commandLine and flags only when the call succeeded). Exit 1 when none runs.
// Usage: orvalia-restart-settings <executable name, e.g. red-orvalia.exe>
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/windows/Utf16.h"

namespace {

std::vector<DWORD> processesNamed(const wchar_t* name) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

nlohmann::json settingsOf(DWORD pid) {
  nlohmann::json record = {{"pid", pid}};
  HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    record["openError"] = GetLastError();
    return record;
  }
  WCHAR commandLine[RESTART_MAX_CMD_LINE] = {};
  DWORD size = RESTART_MAX_CMD_LINE;
  DWORD flags = 0;
  const HRESULT result = GetApplicationRestartSettings(process, commandLine, &size, &flags);
  CloseHandle(process);
  record["hresult"] = static_cast<unsigned long>(result);
  if (SUCCEEDED(result)) {
    record["commandLine"] = orvalia::host::narrow(commandLine);
    record["flags"] = flags;
  }
  return record;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvalia-restart-settings <executable name>\n");
    return 2;
  }
  nlohmann::json records = nlohmann::json::array();
  for (DWORD pid : processesNamed(argv[1])) records.push_back(settingsOf(pid));
  std::printf("%s\n", records.dump().c_str());
  return records.empty() ? 1 : 0;
}
