#include "tests/fakes/RecordingConsole.h"

namespace orvalia {

std::ostream& operator<<(std::ostream& out, const ConsoleLine& line) {
  out << line.level << ": " << line.text;
  if (line.detail) out << " | " << *line.detail;
  return out;
}

void RecordingConsole::warn(const std::string& text, const std::optional<std::string>& detail) {
  lines_.push_back(ConsoleLine{"warn", text, detail});
}

void RecordingConsole::error(const std::string& text, const std::optional<std::string>& detail) {
  lines_.push_back(ConsoleLine{"error", text, detail});
}

std::vector<ConsoleLine> RecordingConsole::linesAt(const std::string& level) const {
  std::vector<ConsoleLine> result;
  for (const auto& line : lines_) {
    if (line.level == level) result.push_back(line);
  }
  return result;
}

}  // namespace orvalia
