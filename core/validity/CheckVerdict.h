#pragma once

#include <string>

namespace orvalia {

enum class CheckStatus { Ok, Warn, Fail };

// "ok", "warn" or "fail": the status as the page reads it.
const char* statusText(CheckStatus status);

// The outcome of one check: a status and a Spanish text for the user.
struct CheckVerdict {
  CheckStatus status;
  std::string detail;
  bool operator==(const CheckVerdict&) const = default;
};

}  // namespace orvalia
