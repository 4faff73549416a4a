#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvalia {

enum class PanicKind {
  Ignored,
  NotRegistered,
  Sent,
  AuthExpired,
  RedInactive,
  AlreadyActive,
  Failed
};
enum class CancelKind { Cancelled, None, AuthExpired, Failed, RedInactive };

// The kind as the page and the console lines read it: "ignored", "not-registered", "sent",
// "auth-expired", "red-inactive", "already-active" or "failed".
const char* kindText(PanicKind kind);
// "cancelled", "none", "auth-expired", "failed" or "red-inactive".
const char* kindText(CancelKind kind);

// Result of a trigger.
struct PanicOutcome {
  PanicKind kind = PanicKind::Ignored;
  std::optional<std::int64_t> panicoId;  // Sent
  std::optional<bool> withLocation;      // Sent
  std::optional<std::string> message;    // RedInactive, AlreadyActive, Failed

  // The kind's text first, then the members present, in the order above.
  nlohmann::ordered_json toJson() const;
  bool operator==(const PanicOutcome&) const = default;
};

// Result of a cancel.
struct CancelOutcome {
  CancelKind kind = CancelKind::None;
  std::optional<std::string> message;  // Failed, RedInactive
  std::optional<bool> cancelled;       // RedInactive

  nlohmann::ordered_json toJson() const;
  bool operator==(const CancelOutcome&) const = default;
};

}  // namespace orvalia
