#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "host/common/AutostartService.h"

namespace orvalia::host {

// Start at log-on through a value of the user's Run key: "RED Orvalia" = "<exe path>" --hidden.
// Explorer's own record of a start-up entry the user turned off (StartupApproved) counts too:
// such an entry is not enabled, and enabling clears that mark.
class RunKeyAutostart final : public AutostartService {
 public:
  static constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* APPROVED_KEY =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  // The product name: what the user sees in the list of start-up programs.
  static constexpr const wchar_t* VALUE_NAME = L"RED Orvalia";

  // Keys are under HKEY_CURRENT_USER; tests pass scratch keys.
  explicit RunKeyAutostart(std::filesystem::path executable, std::wstring runKey = RUN_KEY,
                           std::wstring approvedKey = APPROVED_KEY);

  void enable() override;
  bool isEnabled() const override;

  // The value's data: the quoted executable path and "--hidden".
  static std::wstring commandFor(const std::filesystem::path& executable);
  // The absolute path of the running program; throws HostError when Windows does not tell it.
  static std::filesystem::path currentExecutable();

 private:
  std::filesystem::path executable_;
  std::wstring runKey_;
  std::wstring approvedKey_;
};

}  // namespace orvalia::host
