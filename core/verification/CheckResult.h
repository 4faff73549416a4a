#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/validity/CheckVerdict.h"

namespace orvalia {

// One line of the device self-test.
struct CheckResult {
  std::string id;     // fixed identifier of the check, e.g. "registro"
  std::string label;  // fixed Spanish title of the check
  CheckStatus status = CheckStatus::Fail;
  std::string detail;  // Spanish explanation for the user

  // {"id", "label", "status", "detail"} in that order.
  nlohmann::ordered_json toJson() const;
  bool operator==(const CheckResult&) const = default;
};

}  // namespace orvalia
