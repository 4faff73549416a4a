#pragma once

#include <functional>
#include <map>
#include <string>

#include "host/common/Accelerator.h"
#include "host/common/HotkeyService.h"

namespace orvalia::host {

// A shortcut service whose OS takes or refuses a combination during the call. Which combinations
// are held and which handler gets their transitions is kept here; an OS only grabs, releases and
// reports transitions.
class DirectHotkeys : public HotkeyService {
 public:
  DirectHotkeys(const DirectHotkeys&) = delete;
  DirectHotkeys& operator=(const DirectHotkeys&) = delete;

  // Answers at once: throws on failure, else the task has completed.
  Task<void> registerHotkey(const std::string& accelerator,
                            std::function<void(HotkeyState)> onEvent) final;
  void unregisterHotkey(const std::string& accelerator) final;
  bool isRegistered(const std::string& accelerator) const final;

 protected:
  DirectHotkeys() = default;
  // Takes a combination not held yet from the OS under its canonical name; throws HostError
  // naming accelerator (as the caller spelt it) when it cannot.
  virtual void grab(const Accelerator& parsed, const std::string& canonical,
                    const std::string& accelerator) = 0;
  // Gives back a combination grab took.
  virtual void release(const std::string& canonical) = 0;
  // Hands a transition of a held combination to its handler, which may unregister it.
  void deliver(const std::string& canonical, HotkeyState state) const;

 private:
  std::map<std::string, std::function<void(HotkeyState)>> handlers_;  // by canonical name
};

}  // namespace orvalia::host
