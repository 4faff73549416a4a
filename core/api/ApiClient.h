#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/Task.h"
#include "core/http/Http.h"
#include "core/location/Coordinates.h"
#include "core/platform/Console.h"

namespace orvalia {

// The only component that talks to the monitoring service. Holds no state between requests.
class ApiClient {
 public:
  using TokenSource = std::function<Task<std::optional<std::string>>()>;

  static constexpr const char* API_PATH = "/QuimbalRedOrvA/api";
  // The service origin of this build followed by API_PATH.
  static std::string defaultBaseUrl();

  // baseUrl: none = defaultBaseUrl(); trailing "/" are removed.
  ApiClient(TokenSource getToken, HttpFunction fetchImpl, Console& console,
            std::optional<std::string> baseUrl = std::nullopt);

  const std::string& baseUrl() const { return baseUrl_; }

  // One request; completes with the parsed JSON answer, or null for 204. Fails with the error
  // kinds.
  Task<nlohmann::json> request(std::string method, std::string path,
                               std::optional<nlohmann::json> body, bool authenticated = true);
  // POST /mobile/auth/register {Cedula}: the answer with token and nombreCompleto.
  // (Named registerDevice: `register` is a reserved word in C++.)
  Task<nlohmann::json> registerDevice(std::string code);
  // GET /mobile/estado: the answer with panicoActivo.
  Task<nlohmann::json> estado();
  // POST /desktop/panico with the position or "{}": the answer with panicoId.
  Task<nlohmann::json> iniciarPanico(std::optional<Coordinates> position);
  // POST /mobile/panico/{id}/cancelar, no body.
  Task<void> cancelarPanico(std::int64_t id);

 private:
  TokenSource getToken_;
  HttpFunction fetch_;
  Console& console_;
  std::string baseUrl_;
};

}  // namespace orvalia
