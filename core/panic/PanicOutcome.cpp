#include "core/panic/PanicOutcome.h"

namespace orvalia {

nlohmann::ordered_json PanicOutcome::toJson() const {
  nlohmann::ordered_json json;
  json["kind"] = kind;
  if (panicoId) json["panicoId"] = *panicoId;
  if (withLocation) json["withLocation"] = *withLocation;
  if (message) json["message"] = *message;
  return json;
}

nlohmann::ordered_json CancelOutcome::toJson() const {
  nlohmann::ordered_json json;
  json["kind"] = kind;
  if (message) json["message"] = *message;
  if (cancelled) json["cancelled"] = *cancelled;
  return json;
}

}  // namespace orvalia
