#pragma once

#include <optional>
#include <string>

namespace orvalia {

// Diagnostics sink for the core's tagged lines ("[panic] …", "[api] …", "[shortcut] …").
class Console {
 public:
  virtual ~Console() = default;
  // A warning line, with an optional second argument (e.g. an outcome as JSON).
  virtual void warn(const std::string& text, const std::optional<std::string>& detail = {}) = 0;
  // An error line, with an optional second argument (e.g. the failure's text).
  virtual void error(const std::string& text, const std::optional<std::string>& detail = {}) = 0;
};

}  // namespace orvalia
