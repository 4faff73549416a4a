#include "core/verification/CheckResult.h"

namespace orvalia {

nlohmann::ordered_json CheckResult::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["label"] = label;
  out["status"] = statusText(status);
  out["detail"] = detail;
  return out;
}

}  // namespace orvalia
