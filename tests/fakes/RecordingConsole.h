#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/Console.h"

namespace orvalia {

// One line written to the console.
struct ConsoleLine {
  std::string level;  // "warn" or "error"
  std::string text;
  std::optional<std::string> detail;
  bool operator==(const ConsoleLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ConsoleLine& line);

// A Console that keeps every line, in order.
class RecordingConsole final : public Console {
 public:
  void warn(const std::string& text, const std::optional<std::string>& detail = {}) override;
  void error(const std::string& text, const std::optional<std::string>& detail = {}) override;

  const std::vector<ConsoleLine>& lines() const { return lines_; }
  // The lines of one level ("warn" or "error").
  std::vector<ConsoleLine> linesAt(const std::string& level) const;
  void clear() { lines_.clear(); }

 private:
  std::vector<ConsoleLine> lines_;
};

}  // namespace orvalia
