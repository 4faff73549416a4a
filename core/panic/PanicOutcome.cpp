#include "core/panic/PanicOutcome.h"

namespace orvalia {

const char* kindText(PanicKind kind) {
  switch (kind) {
    case PanicKind::Ignored:
      return "ignored";
    case PanicKind::NotRegistered:
      return "not-registered";
    case PanicKind::Sent:
      return "sent";
    case PanicKind::AuthExpired:
      return "auth-expired";
    case PanicKind::RedInactive:
      return "red-inactive";
    case PanicKind::AlreadyActive:
      return "already-active";
    case PanicKind::Failed:
      break;
  }
  return "failed";
}

const char* kindText(CancelKind kind) {
  switch (kind) {
    case CancelKind::Cancelled:
      return "cancelled";
    case CancelKind::None:
      return "none";
    case CancelKind::AuthExpired:
      return "auth-expired";
    case CancelKind::Failed:
      return "failed";
    case CancelKind::RedInactive:
      break;
  }
  return "red-inactive";
}

nlohmann::ordered_json PanicOutcome::toJson() const {
  nlohmann::ordered_json json;
  json["kind"] = kindText(kind);
  if (panicoId) json["panicoId"] = *panicoId;
  if (withLocation) json["withLocation"] = *withLocation;
  if (message) json["message"] = *message;
  return json;
}

nlohmann::ordered_json CancelOutcome::toJson() const {
  nlohmann::ordered_json json;
  json["kind"] = kindText(kind);
  if (message) json["message"] = *message;
  if (cancelled) json["cancelled"] = *cancelled;
  return json;
}

}  // namespace orvalia
