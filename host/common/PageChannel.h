#pragma once

#include <functional>
#include <string>

namespace orvalia::host {

// The web view's message channel as the bridge sees it.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Runs a script in the page (no-op when no page is loaded).
  virtual void runScript(const std::string& script) = 0;
  // Sets the receiver of the page's messages: the message text and the page's origin URI.
  virtual void onMessage(
      std::function<void(const std::string& text, const std::string& origin)>) = 0;
};

}  // namespace orvalia::host
