#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/common/SecretStore.h"

namespace orvalia::test {

// What the test probes take from the OS: the credential store the program uses, on the event loop
// the program runs, and the heap's use.
class ProbeOs {
 public:
  virtual ~ProbeOs() = default;
  virtual host::SecretStore& store() = 0;
  // Runs the loop until done() or until limitMs passed; done()'s last answer.
  virtual bool runUntil(const std::function<bool()>& done, std::int64_t limitMs) = 0;
  // The bytes of heap in use now.
  virtual std::size_t heapInUse() = 0;
};

// This OS's store and loop.
std::unique_ptr<ProbeOs> makeProbeOs();

}  // namespace orvalia::test
