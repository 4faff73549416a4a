#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvalia {

// Result of a trigger: "ignored", "not-registered", "sent", "auth-expired", "red-inactive",
// "already-active" or "failed".
struct PanicOutcome {
  std::string kind;
  std::optional<std::int64_t> panicoId;  // "sent"
  std::optional<bool> withLocation;      // "sent"
  std::optional<std::string> message;    // "red-inactive", "already-active", "failed"

  // kind first, then the members present, in the order above.
  nlohmann::ordered_json toJson() const;
  bool operator==(const PanicOutcome&) const = default;
};

// Result of a cancel: "cancelled", "none", "auth-expired", "failed" or "red-inactive".
struct CancelOutcome {
  std::string kind;
  std::optional<std::string> message;  // "failed", "red-inactive"
  std::optional<bool> cancelled;       // "red-inactive"

  nlohmann::ordered_json toJson() const;
  bool operator==(const CancelOutcome&) const = default;
};

}  // namespace orvalia
