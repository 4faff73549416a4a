#include "host/common/DirectHotkeys.h"

namespace orvalia::host {

Task<void> DirectHotkeys::registerHotkey(const std::string& accelerator,
                                         std::function<void(HotkeyState)> onEvent) {
  const Accelerator parsed = parseAccelerator(accelerator);
  const std::string canonical = parsed.canonical();
  if (auto it = handlers_.find(canonical); it != handlers_.end()) {
    it->second = std::move(onEvent);  // we hold it already: new handler only
    return ready();
  }
  grab(parsed, canonical, accelerator);
  handlers_.emplace(canonical, std::move(onEvent));
  return ready();
}

void DirectHotkeys::unregisterHotkey(const std::string& accelerator) {
  const auto canonical = canonicalAccelerator(accelerator);
  if (!canonical) return;
  auto it = handlers_.find(*canonical);
  if (it == handlers_.end()) return;
  release(*canonical);
  handlers_.erase(it);
}

bool DirectHotkeys::isRegistered(const std::string& accelerator) const {
  const auto canonical = canonicalAccelerator(accelerator);
  return canonical && handlers_.count(*canonical) != 0;
}

void DirectHotkeys::deliver(const std::string& canonical, HotkeyState state) const {
  auto it = handlers_.find(canonical);
  if (it == handlers_.end() || !it->second) return;
  const auto onEvent = it->second;  // the handler may unregister, which erases the entry
  onEvent(state);
}

}  // namespace orvalia::host
