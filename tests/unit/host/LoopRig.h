#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/async/EventLoop.h"

namespace orvalia::host {

// An event loop under test and the way its realisation is driven: each runs its loop its own way.
class LoopRig {
 public:
  virtual ~LoopRig() = default;
  virtual EventLoop& loop() = 0;
  // Runs the loop until stop() or until limitMs of the loop's time passed; false on the limit.
  virtual bool run(std::int64_t limitMs) = 0;
  // Loop thread: makes run() return true once the current callback is done.
  virtual void stop() = 0;
};

// The loop the host runs on this OS (GlibLoop, WinLoop), driven for tests of code that needs one.
std::unique_ptr<LoopRig> makeNativeLoopRig();

struct LoopRealisation {
  std::string name;
  std::function<std::unique_ptr<LoopRig>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const LoopRealisation& realisation) {
  return out << realisation.name;
}

inline std::string realisationName(const testing::TestParamInfo<LoopRealisation>& info) {
  return info.param.name;
}

// The contract every EventLoop keeps, instantiated once per realisation
// (EventLoopContractTest.cpp).
class EventLoopContract : public testing::TestWithParam<LoopRealisation> {
 protected:
  std::unique_ptr<LoopRig> rig = GetParam().make();
  EventLoop& loop = rig->loop();
};

// Instantiated only for the realisations whose post() may be called from any thread.
class CrossThreadLoopContract : public EventLoopContract {};

}  // namespace orvalia::host
