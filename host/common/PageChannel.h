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
  // Hands the page one host message, the JSON text of an object {"kind": …} (no-op when no page
  // is loaded).
  virtual void postMessage(const std::string& message) = 0;
  // Sets the receiver of the page's messages: the message text and the page's origin URI.
  virtual void onMessage(
      std::function<void(const std::string& text, const std::string& origin)>) = 0;
  // Which page is loaded now; changes whenever another page takes its place.
  virtual std::uint64_t pageId() const = 0;
  // The page asked for the state and has been sent it: it can be put on screen.
  virtual void pageReady() = 0;
};

}  // namespace orvalia::host
