#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <orvalia/BuildConfig.h>

#include "core/api/ApiClient.h"
#include "core/async/VirtualLoop.h"
#include "core/errors/Errors.h"
#include "tests/fakes/FakeHttp.h"
#include "tests/fakes/RecordingConsole.h"

namespace orvalia {
namespace {

constexpr const char* BASE = "https://svc.test/QuimbalRedOrvA/api";
constexpr const char* NOT_JSON =
    "El servidor no reconoce esta operación (¿backend sin actualizar?).";
constexpr const char* NOT_OFFERED =
    "El servidor no tiene esta función todavía (¿backend sin actualizar?).";
constexpr const char* PROXY_AUTH =
    "El proxy de la red pide autenticación y la app no puede dársela. Pide a quien administra la "
    "red que permita la conexión con el servidor.";

// A failure as the callers see it: the kind's name ("generic" for a failure that is not one of
// ours), the status when it has one, and its text.
struct Outcome {
  std::string name;
  std::optional<int> status;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.name << "/" << (o.status ? std::to_string(*o.status) : "-") << "/" << o.message;
}

Outcome describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    return {e.name(), e.status(), e.message()};
  } catch (const Error& e) {
    return {e.name(), std::nullopt, e.message()};
  } catch (const std::exception& e) {
    return {"generic", std::nullopt, e.what()};
  }
}

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClient makeClient(std::optional<std::string> base = BASE) {
    return ApiClient(
        [this]() -> Task<std::optional<std::string>> {
          ++tokenAsks;
          if (tokenFailure) return failed<std::optional<std::string>>(HostError(*tokenFailure));
          return ready(token);
        },
        http.function(), console, std::move(base));
  }

  // Runs the task to its end and gives its failure (a test failure when it succeeded).
  template <class T>
  Outcome failureOf(Task<T> task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.failed());
    if (!task.failed()) return {"succeeded", std::nullopt, ""};
    return describe(task.error());
  }

  template <class T>
  T valueOf(Task<T> task) {
    loop.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.get();
  }

  VirtualLoop loop;
  FakeHttp http{loop};
  RecordingConsole console;
  std::optional<std::string> token = "tok-123";
  std::optional<std::string> tokenFailure;
  int tokenAsks = 0;
  ApiClient client = makeClient();
};

struct ErrorCase {
  const char* label;
  FakeReply reply;
  Outcome expected;
};

TEST_F(ApiClientTest, FailureStatusesBecomeTheErrorKinds) {
  const std::vector<ErrorCase> cases = {
      {"401 ignores its body",
       FakeReply::json(401, R"({"code":"RED_INACTIVA","message":"x"})"),
       {"AuthError", 401, "El registro de este equipo ya no es válido."}},
      {"403 inactive with message",
       FakeReply::json(403, R"({"code":"RED_INACTIVA","message":"Red suspendida."})"),
       {"RedInactivaError", 403, "Red suspendida."}},
      {"403 inactive, empty message",
       FakeReply::json(403, R"({"code":"RED_INACTIVA","message":""})"),
       {"RedInactivaError", 403, "El servidor respondió 403."}},
      {"403 inactive, no message",
       FakeReply::json(403, R"({"code":"RED_INACTIVA"})"),
       {"RedInactivaError", 403, "El servidor respondió 403."}},
      {"403 inactive, body read whatever its type",
       FakeReply::status(403, R"({"code":"RED_INACTIVA","message":"Inactiva."})", "text/plain"),
       {"RedInactivaError", 403, "Inactiva."}},
      {"403 code in other case",
       FakeReply::json(403, R"({"code":"red_inactiva","message":"x"})"),
       {"ApiError", 403, "x"}},
      {"403 without code",
       FakeReply::json(403, R"({"message":"Prohibido."})"),
       {"ApiError", 403, "Prohibido."}},
      {"403 bare text",
       FakeReply::status(403, "RED_INACTIVA", "text/plain"),
       {"ApiError", 403, "El servidor respondió 403."}},
      {"404 empty", FakeReply::status(404, "", ""), {"ApiError", 404, NOT_OFFERED}},
      {"405 html",
       FakeReply::status(405, "<html>no</html>", "text/html"),
       {"ApiError", 405, NOT_OFFERED}},
      {"404 with message",
       FakeReply::json(404, R"({"message":"No existe."})"),
       {"ApiError", 404, "No existe."}},
      {"409 with message",
       FakeReply::json(409, R"({"message":"Ya hay un pánico activo."})"),
       {"ApiError", 409, "Ya hay un pánico activo."}},
      {"500 html",
       FakeReply::status(500, "<html>oops</html>", "text/html"),
       {"ApiError", 500, "El servidor respondió 500."}},
      {"422 message not a text",
       FakeReply::json(422, R"({"code":"X","message":5})"),
       {"ApiError", 422, "El servidor respondió 422."}},
      {"400 array body",
       FakeReply::json(400, "[1,2]"),
       {"ApiError", 400, "El servidor respondió 400."}},
      {"400 malformed body",
       FakeReply::json(400, R"({"message":"Malo.")"),
       {"ApiError", 400, "El servidor respondió 400."}},
      {"503 huge number",
       FakeReply::json(503, "1e400"),
       {"ApiError", 503, "El servidor respondió 503."}},
      {"407 from a proxy, whatever its body",
       FakeReply::json(407, R"({"message":"Autentíquese."})"),
       {"ApiError", 407, PROXY_AUTH}},
      {"500 message beside nesting deeper than an answer may be",
       FakeReply::json(500, R"({"message":"Falla.","a":)" + std::string(20000, '[') +
                                std::string(20000, ']') + "}"),
       {"ApiError", 500, "El servidor respondió 500."}},
      {"500 message beside nesting within the limit",
       FakeReply::json(
           500, R"({"message":"Falla.","a":)" + std::string(60, '[') + std::string(60, ']') + "}"),
       {"ApiError", 500, "Falla."}},
      {"302 outside success",
       FakeReply::status(302, "", ""),
       {"ApiError", 302, "El servidor respondió 302."}},
      {"200 html",
       FakeReply::status(200, "<html></html>", "text/html"),
       {"ApiError", 502, NOT_JSON}},
      {"200 no content type", FakeReply::status(200, "{}", ""), {"ApiError", 502, NOT_JSON}},
      {"200 upper-case JSON type",
       FakeReply::status(200, "{}", "application/JSON"),
       {"ApiError", 502, NOT_JSON}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    http.reply(c.reply);
    EXPECT_EQ(failureOf(client.request("GET", "/mobile/estado", std::nullopt)), c.expected);
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ApiClientTest, SuccessBodiesAreParsedWhenTheTypeNamesJson) {
  struct Case {
    const char* label;
    FakeReply reply;
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"charset parameter",
       FakeReply::status(200, R"({"a":1})", "application/json; charset=utf-8"),
       {{"a", 1}}},
      {"+json suffix",
       FakeReply::status(201, R"({"a":[true]})", "application/problem+json"),
       {{"a", {true}}}},
      {"204 with any type", FakeReply::status(204, "", "text/html"), nullptr},
      {"204 without type", FakeReply::noContent(), nullptr},
      {"bare value", FakeReply::json(200, "[1]"), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    http.reply(c.reply);
    EXPECT_EQ(valueOf(client.request("GET", "/x", std::nullopt)), c.expected);
  }
}

TEST_F(ApiClientTest, UnusableSuccessBodiesFailAsGenericErrors) {
  const std::vector<std::string> bodies = {"not json", "", R"({"panicoId":)", "1e400",
                                           std::string(100000, '[')};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 20));
    http.reply(FakeReply::json(200, body));
    EXPECT_EQ(failureOf(client.request("POST", "/desktop/panico", nlohmann::json::object())).name,
              "generic");
  }
  // Nesting beyond what any answer needs is refused rather than risking the stack later.
  http.reply(FakeReply::json(200, std::string(20000, '[') + std::string(20000, ']')));
  EXPECT_EQ(failureOf(client.request("GET", "/x", std::nullopt)).name, "generic");
  http.reply(FakeReply::json(200, std::string(60, '[') + std::string(60, ']')));
  EXPECT_TRUE(valueOf(client.request("GET", "/x", std::nullopt)).is_array());
}

TEST_F(ApiClientTest, OperationsNeedingAnObjectFailGenericallyWithoutOne) {
  http.otherwise(FakeReply::noContent());
  EXPECT_EQ(failureOf(client.estado()).name, "generic");
  EXPECT_EQ(failureOf(client.iniciarPanico(std::nullopt)).name, "generic");
  EXPECT_EQ(failureOf(client.registerDevice("A1")).name, "generic");
  http.otherwise(FakeReply::json(200, R"("text")"));
  EXPECT_EQ(failureOf(client.estado()).name, "generic");
}

TEST_F(ApiClientTest, NoAnswerIsLoggedAndBecomesNetworkError) {
  http.reply(FakeReply::failure("tls handshake failed"));
  EXPECT_EQ(failureOf(client.cancelarPanico(42)),
            (Outcome{"NetworkError", std::nullopt, "No hay conexión con el servidor."}));
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0],
            (ConsoleLine{"error",
                         "[api] POST /mobile/panico/42/cancelar falló:", "tls handshake failed"}));
}

TEST_F(ApiClientTest, MissingTokenFailsBeforeAnyRequest) {
  for (std::optional<std::string> missing :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    token = missing;
    EXPECT_EQ(failureOf(client.estado()),
              (Outcome{"AuthError", 401, "Este equipo no está registrado."}));
    EXPECT_EQ(failureOf(client.cancelarPanico(1)),
              (Outcome{"AuthError", 401, "Este equipo no está registrado."}));
  }
  tokenFailure = "vault locked";
  EXPECT_EQ(failureOf(client.iniciarPanico(std::nullopt)),
            (Outcome{"generic", std::nullopt, "vault locked"}));
  EXPECT_EQ(http.count(), 0u);
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ApiClientTest, TokenIsAskedForEveryAuthenticatedRequestOnly) {
  http.otherwise(FakeReply::json(200, "{}"));
  (void)valueOf(client.estado());
  token = "tok-456";
  (void)valueOf(client.estado());
  (void)valueOf(client.registerDevice("A1"));
  EXPECT_EQ(tokenAsks, 2);
  EXPECT_EQ(http.requests()[1].header("Authorization"), "Bearer tok-456");
}

TEST_F(ApiClientTest, RequestsAreExactlyAsTheServiceExpects) {
  struct Case {
    const char* label;
    std::function<Task<void>()> call;
    RecordedRequest expected;
  };
  auto discard = [](Task<nlohmann::json> t) -> Task<void> { (void)co_await std::move(t); };
  const HeaderList authenticatedNoBody = {{"Accept", "application/json"},
                                          {"Authorization", "Bearer tok-123"}};
  const HeaderList authenticatedBody = {{"Accept", "application/json"},
                                        {"Content-Type", "application/json"},
                                        {"Authorization", "Bearer tok-123"}};
  const std::vector<Case> cases = {
      {"register",
       [&] { return discard(client.registerDevice(" \t ABC 123 \r\n")); },
       {std::string(BASE) + "/mobile/auth/register",
        "POST",
        {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
        R"({"Cedula":"ABC 123"})"}},
      {"estado",
       [&] { return discard(client.estado()); },
       {std::string(BASE) + "/mobile/estado", "GET", authenticatedNoBody, std::nullopt}},
      {"panic with position",
       [&] {
         return discard(client.iniciarPanico(Coordinates{-0.1807, -78.46783}));
       },
       {std::string(BASE) + "/desktop/panico", "POST", authenticatedBody,
        R"({"lat":-0.1807,"lng":-78.46783})"}},
      {"position not rounded",
       [&] {
         return discard(client.iniciarPanico(Coordinates{0.1 + 0.2, 1e-7}));
       },
       {std::string(BASE) + "/desktop/panico", "POST", authenticatedBody,
        R"({"lat":0.30000000000000004,"lng":1e-07})"}},
      {"panic without position",
       [&] { return discard(client.iniciarPanico(std::nullopt)); },
       {std::string(BASE) + "/desktop/panico", "POST", authenticatedBody, "{}"}},
      {"cancel",
       [&] { return client.cancelarPanico(42); },
       {std::string(BASE) + "/mobile/panico/42/cancelar", "POST", authenticatedNoBody,
        std::nullopt}},
  };
  http.otherwise(FakeReply::json(200, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto task = c.call();
    loop.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_NO_THROW(task.get());
    const RecordedRequest& sent = http.last();
    EXPECT_EQ(sent.url, c.expected.url);
    EXPECT_EQ(sent.method, c.expected.method);
    EXPECT_EQ(sent.headers, c.expected.headers);
    EXPECT_EQ(sent.body, c.expected.body);
  }
}

TEST_F(ApiClientTest, CedulaLosesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u00a0ABC\u3000", "ABC"},
      {"\ufeff\u2028 12-34 \u2029\u202f", "12-34"},
      {"\u0085\u1680\u2000\u200a\u205f\v\fX", "X"},
      {"A\u00a0B\u3000C", "A\u00a0B\u3000C"},
      {"\u200bZ\u200b", "\u200bZ\u200b"},  // zero-width space is not white space
      {" \t\n ", ""},
      {"ñandú ", "ñandú"},
  };
  http.otherwise(FakeReply::json(200, R"({"token":"t","nombreCompleto":"N"})"));
  for (const auto& [code, cedula] : cases) {
    SCOPED_TRACE(code);
    (void)valueOf(client.registerDevice(code));
    EXPECT_EQ(nlohmann::json::parse(*http.last().body), (nlohmann::json{{"Cedula", cedula}}));
  }
}

TEST_F(ApiClientTest, BaseUrlKeepsExactlyOneSlashBeforeThePath) {
  http.otherwise(FakeReply::json(200, "{}"));
  for (const char* base :
       {"https://svc.test/api", "https://svc.test/api/", "https://svc.test/api///"}) {
    ApiClient other = makeClient(base);
    EXPECT_EQ(other.baseUrl(), "https://svc.test/api");
    (void)valueOf(other.estado());
    EXPECT_EQ(http.last().url, "https://svc.test/api/mobile/estado");
  }
  ApiClient builtIn = makeClient(std::nullopt);
  EXPECT_EQ(builtIn.baseUrl(), std::string(build::SERVICE_ORIGIN) + "/QuimbalRedOrvA/api");
}

TEST_F(ApiClientTest, CancelIgnoresItsAnswerButStillNeedsJson) {
  http.reply(FakeReply::noContent())
      .reply(FakeReply::json(200, R"({"ok":true})"))
      .reply(FakeReply::status(200, "<html></html>", "text/html"));
  EXPECT_NO_THROW(valueOf(client.cancelarPanico(7)));
  EXPECT_NO_THROW(valueOf(client.cancelarPanico(7)));
  EXPECT_EQ(failureOf(client.cancelarPanico(7)), (Outcome{"ApiError", 502, NOT_JSON}));
}

}  // namespace
}  // namespace orvalia
