#include "host/common/HostEvents.h"

namespace orvalia::host {

void HostEvents::listen(const std::string& event, std::function<void()> handler) {
  handlers_.emplace_back(event, std::move(handler));
}

void HostEvents::emit(const std::string& event) {
  // Copy: a handler may subscribe while we iterate.
  auto snapshot = handlers_;
  for (auto& [name, handler] : snapshot) {
    if (name != event) continue;
    try {
      handler();
    } catch (...) {
      // Event delivery is best effort.
    }
  }
}

}  // namespace orvalia::host
