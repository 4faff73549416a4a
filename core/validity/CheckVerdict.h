#pragma once

#include <string>

namespace orvalia {

// The outcome of one check: status "ok", "warn" or "fail" and a Spanish text for the user.
struct CheckVerdict {
  std::string status;
  std::string detail;
  bool operator==(const CheckVerdict&) const = default;
};

}  // namespace orvalia
