#pragma once

#include <filesystem>

#include "host/common/AutostartService.h"

namespace orvalia::host {

// Start at log-on through an XDG autostart entry that runs this executable with "--hidden".
class XdgAutostart final : public AutostartService {
 public:
  XdgAutostart(std::filesystem::path autostartDir, std::filesystem::path executable);

  void enable() override;
  bool isEnabled() const override;

  // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when it is unset or not absolute.
  static std::filesystem::path defaultDirectory();

 private:
  std::filesystem::path file_;
  std::filesystem::path executable_;
};

}  // namespace orvalia::host
