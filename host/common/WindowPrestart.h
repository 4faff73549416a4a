#pragma once

#include <cstdint>

namespace orvalia::host {

// Makes the window and its page ready out of sight ahead of a show that is likely to follow (the
// tray menu is open), so that the show itself only has to bring them into view.
class WindowPrestart {
 public:
  virtual ~WindowPrestart() = default;
  // Starts making the hidden window and its page unless they exist; what is made for this waits
  // at least holdMs from now for a show before it goes as after a hide.
  virtual void prepare(std::int64_t holdMs) = 0;
  // What prepare() made waits at least holdMs from now; nothing when there is none or it is shown.
  virtual void keepPrepared(std::int64_t holdMs) = 0;
};

}  // namespace orvalia::host
