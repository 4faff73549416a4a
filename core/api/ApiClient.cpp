#include "core/api/ApiClient.h"

#include <stdexcept>
#include <utility>

#include <orvalia/BuildConfig.h>

#include "core/api/UnicodeTrim.h"
#include "core/errors/Errors.h"

namespace orvalia {

namespace {

constexpr const char* NOT_REGISTERED_MESSAGE = "Este equipo no está registrado.";
constexpr const char* NOT_JSON_MESSAGE =
    "El servidor no reconoce esta operación (¿backend sin actualizar?).";
constexpr const char* NOT_OFFERED_MESSAGE =
    "El servidor no tiene esta función todavía (¿backend sin actualizar?).";
constexpr const char* PROXY_AUTH_MESSAGE =
    "El proxy de la red pide autenticación y la app no puede dársela. Pide a quien administra la "
    "red que permita la conexión con el servidor.";
constexpr int NOT_JSON_STATUS = 502;
constexpr int PROXY_AUTH_STATUS = 407;
// The service's answers are a few levels deep. Deeper ones are refused: copying or writing out a
// deeply nested value recurses once per level and could exhaust the stack.
constexpr std::size_t MAX_ANSWER_DEPTH = 64;

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

nlohmann::json parseAnswer(const std::string& body) {
  return nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (static_cast<std::size_t>(depth) > MAX_ANSWER_DEPTH) {
      throw std::runtime_error("answer nested too deeply");
    }
    return true;
  });
}

struct ErrorBody {
  std::optional<std::string> code;
  std::string message;
};

// Error answers may carry {code, message}; anything else in the body is tolerated.
ErrorBody readErrorBody(const HttpResponse& response) {
  ErrorBody result;
  nlohmann::json parsed;
  try {
    parsed = parseAnswer(response.body);  // the same depth limit as a success answer
  } catch (const std::exception&) {
    parsed = nullptr;
  }
  if (parsed.is_object()) {
    const auto code = parsed.find("code");
    if (code != parsed.end() && code->is_string()) result.code = code->get<std::string>();
    const auto message = parsed.find("message");
    if (message != parsed.end() && message->is_string() &&
        !message->get_ref<const std::string&>().empty()) {
      result.message = message->get<std::string>();
      return result;
    }
  }
  if (response.status == 404 || response.status == 405) {
    result.message = NOT_OFFERED_MESSAGE;
  } else {
    result.message = "El servidor respondió " + std::to_string(response.status) + ".";
  }
  return result;
}

// Callers index into these answers; a 204 or a bare value would leave them nothing to read.
nlohmann::json requireObject(nlohmann::json answer, const char* operation) {
  if (!answer.is_object()) {
    throw std::runtime_error(std::string("unexpected answer to ") + operation +
                             ": not a JSON object");
  }
  return answer;
}

}  // namespace

std::string ApiClient::defaultBaseUrl() {
  return std::string(build::SERVICE_ORIGIN) + API_PATH;
}

ApiClient::ApiClient(TokenSource getToken, HttpFunction fetchImpl, Console& console,
                     std::optional<std::string> baseUrl)
    : getToken_(std::move(getToken)),
      fetch_(std::move(fetchImpl)),
      console_(console),
      baseUrl_(withoutTrailingSlashes(baseUrl ? std::move(*baseUrl) : defaultBaseUrl())) {}

Task<nlohmann::json> ApiClient::request(std::string method, std::string path,
                                        std::optional<nlohmann::json> body, bool authenticated) {
  HttpRequest http;
  http.method = method;
  http.headers.emplace_back("Accept", "application/json");
  if (body) http.headers.emplace_back("Content-Type", "application/json");

  if (authenticated) {
    const std::optional<std::string> token = co_await getToken_();
    if (!token || token->empty()) throw AuthError(NOT_REGISTERED_MESSAGE);
    http.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  // Text that is not valid UTF-8 is sent with replacement characters rather than not at all.
  if (body) http.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::optional<HttpResponse> received;
  std::exception_ptr failure;
  try {
    if (!fetch_) throw std::logic_error("no HTTP function");
    received = co_await fetch_(baseUrl_ + path, std::move(http));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    console_.error("[api] " + method + " " + path + " falló:", describeFailure(failure));
    throw NetworkError();
  }
  const HttpResponse& response = *received;

  if (response.status == 401) throw AuthError();
  // Only a proxy asks for its own credentials; the service's texts would not fit it.
  if (response.status == PROXY_AUTH_STATUS) throw ApiError(PROXY_AUTH_STATUS, PROXY_AUTH_MESSAGE);
  if (!response.ok()) {
    ErrorBody error = readErrorBody(response);
    if (response.status == 403 && error.code == RedInactivaError::CODE) {
      throw RedInactivaError(std::move(error.message));
    }
    throw ApiError(response.status, std::move(error.message));
  }
  if (response.status == 204) co_return nullptr;
  if (response.header("content-type").value_or("").find("json") == std::string::npos) {
    throw ApiError(NOT_JSON_STATUS, NOT_JSON_MESSAGE);
  }
  co_return parseAnswer(response.text());
}

Task<nlohmann::json> ApiClient::registerDevice(std::string code) {
  nlohmann::json body = {{"Cedula", trimUnicodeWhiteSpace(code)}};
  nlohmann::json answer =
      co_await request("POST", "/mobile/auth/register", std::move(body), /*authenticated=*/false);
  co_return requireObject(std::move(answer), "register");
}

Task<nlohmann::json> ApiClient::estado() {
  nlohmann::json answer = co_await request("GET", "/mobile/estado", std::nullopt);
  co_return requireObject(std::move(answer), "estado");
}

Task<nlohmann::json> ApiClient::iniciarPanico(std::optional<Coordinates> position) {
  // "lat" sorts before "lng", so the object keeps the order the service expects.
  nlohmann::json body = nlohmann::json::object();
  if (position) {
    body["lat"] = position->lat;
    body["lng"] = position->lng;
  }
  nlohmann::json answer = co_await request("POST", "/desktop/panico", std::move(body));
  co_return requireObject(std::move(answer), "iniciarPanico");
}

Task<void> ApiClient::cancelarPanico(std::int64_t id) {
  co_await request("POST", "/mobile/panico/" + std::to_string(id) + "/cancelar", std::nullopt);
}

}  // namespace orvalia
