#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/Task.h"

namespace orvalia {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One HTTP exchange as the core describes it.
struct HttpRequest {
  std::string method = "GET";
  HeaderList headers;
  std::optional<std::string> body;  // none: no body at all
};

// What came back. Statuses 101, 103, 204, 205 and 304 carry no body.
struct HttpResponse {
  int status = 0;
  HeaderList headers;
  std::string body;

  // Whether the status lies in 200–299.
  bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(const std::string& name) const;
  // The body text (UTF-8 bytes as received).
  const std::string& text() const { return body; }
  // The body parsed as JSON; throws nlohmann::json::parse_error when it is not JSON.
  nlohmann::json json() const;

  // Whether a response of this status carries no body.
  static bool statusHasNoBody(int status);
};

// Performs one exchange; fails (instead of completing) when no response was obtained.
using HttpFunction = std::function<Task<HttpResponse>(std::string url, HttpRequest request)>;

}  // namespace orvalia
