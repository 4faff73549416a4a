#pragma once

#include <nlohmann/json.hpp>

#include "core/http/Http.h"

namespace orvalia::test {

// What the HTTP probes print for an answer: {"status","headers","body"}, the headers as
// [name, value] pairs in the order they came.
inline nlohmann::json httpProbeAnswer(const HttpResponse& response) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  return {{"status", response.status}, {"headers", headers}, {"body", response.body}};
}

}  // namespace orvalia::test
