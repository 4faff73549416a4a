#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/common/AutostartService.h"

namespace orvalia::host {

// Start at log-on through a Run value "RED Orvalia" = "<exe path>" --hidden: the machine-wide one
// a per-machine installation writes (HKLM), or else the user's own (HKCU), written by enable().
// Explorer's record of a start-up entry turned off (StartupApproved, the user's or the machine's)
// counts too: such an entry is not enabled. enable() clears the user's mark on the user's own
// entry, but leaves a machine-wide entry and its marks as they are (turning that off is the
// user's or the administrator's choice) and then fails with HostError when it is turned off.
class RunKeyAutostart final : public AutostartService {
 public:
  static constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* APPROVED_KEY =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  // The product name: what the user sees in the list of start-up programs.
  static constexpr const wchar_t* VALUE_NAME = L"RED Orvalia";

  struct Key {
    HKEY root;
    std::wstring path;
  };
  // Where the values live; tests pass scratch keys.
  struct Keys {
    Key userRun{HKEY_CURRENT_USER, RUN_KEY};
    Key userApproved{HKEY_CURRENT_USER, APPROVED_KEY};
    Key machineRun{HKEY_LOCAL_MACHINE, RUN_KEY};
    Key machineApproved{HKEY_LOCAL_MACHINE, APPROVED_KEY};
  };

  explicit RunKeyAutostart(std::filesystem::path executable);
  RunKeyAutostart(std::filesystem::path executable, Keys keys);

  void enable() override;
  bool isEnabled() const override;

  // The other installed copy of the program (per user beside a per-machine one, or the other way
  // round) that the user's own Run value starts at log-on, when it exists and is not turned off:
  // that copy is this person's, and a log-on start of this one steps aside for it.
  std::optional<std::filesystem::path> userEntryOfAnotherCopy() const;

  // The value's data: the quoted executable path and "--hidden".
  static std::wstring commandFor(const std::filesystem::path& executable);

 private:
  bool names(const Key& run) const;
  bool machineTurnedOff() const;

  std::filesystem::path executable_;
  Keys keys_;
};

}  // namespace orvalia::host
