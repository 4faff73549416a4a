#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/common/HotkeyService.h"

namespace orvalia::host {

inline void PrintTo(HotkeyState state, std::ostream* out) {
  *out << (state == HotkeyState::Pressed ? "Pressed" : "Released");
}

// A shortcut service under test, the desktop it runs on and the user at its keyboard.
class HotkeyRig {
 public:
  virtual ~HotkeyRig() = default;
  virtual HotkeyService& hotkeys() = 0;
  // Lets the service work (runs its loop) until done() or until limitMs passed; done()'s last
  // answer.
  virtual bool settle(const std::function<bool()>& done, int limitMs) = 0;
  // Types the combination as a user would: modifiers down, the key, then all up.
  virtual void type(const std::string& accelerator) = 0;
  // Another program takes the combination; false when the desktop refuses it that.
  virtual bool grabElsewhere(const std::string& accelerator) = 0;
  // The other program gives back what it took.
  virtual void releaseElsewhere() = 0;
  // Whether the desktop reports the key going up (Windows reports presses only).
  virtual bool reportsReleases() const = 0;
};

struct HotkeyRealisation {
  std::string name;
  std::function<std::unique_ptr<HotkeyRig>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const HotkeyRealisation& realisation) {
  return out << realisation.name;
}

inline std::string hotkeysName(const testing::TestParamInfo<HotkeyRealisation>& info) {
  return info.param.name;
}

// The contract every shortcut service that holds several combinations keeps, instantiated once
// per realisation (HotkeyServiceContractTest.cpp).
class HotkeyServiceContract : public testing::TestWithParam<HotkeyRealisation> {
 protected:
  std::unique_ptr<HotkeyRig> rig = GetParam().make();
  HotkeyService& hotkeys = rig->hotkeys();
};

}  // namespace orvalia::host
