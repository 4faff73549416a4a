#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvalia::host {

// The web view's message channel as the bridge sees it. The page may go away and come back (a
// reload, a crashed web process, a web view built anew); each load is a new page.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Runs a script in the page (no-op when no page is loaded).
  virtual void runScript(const std::string& script) = 0;
  // Sets the receiver of the page's messages: the message text and the page's origin URI.
  virtual void onMessage(
      std::function<void(const std::string& text, const std::string& origin)>) = 0;
  // Which page is loaded now; changes whenever another page takes its place.
  virtual std::uint64_t pageId() const { return 0; }
  // The page asked for the state and has been sent it: it can be put on screen.
  virtual void pageReady() {}
};

}  // namespace orvalia::host
