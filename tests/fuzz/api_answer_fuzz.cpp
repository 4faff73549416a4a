// The service's answers as the API client reads them: any status, headers and body, for each
// operation. Every answer ends the call, with a value or a failure, never a crash or a hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core/api/ApiClient.h"
#include "core/async/VirtualLoop.h"
#include "core/http/Http.h"

namespace {

class QuietConsole final : public orvalia::Console {
 public:
  void warn(const std::string&, const std::optional<std::string>&) override {}
  void error(const std::string&, const std::optional<std::string>&) override {}
};

orvalia::Task<std::optional<std::string>> token() {
  co_return std::string("tok");
}

orvalia::Task<orvalia::HttpResponse> answer(orvalia::HttpResponse response) {
  co_return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int operation = in.ConsumeIntegralInRange(0, 4);
  orvalia::HttpResponse response;
  response.status = in.ConsumeIntegralInRange(0, 999);
  const int headers = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < headers; ++i) {
    std::string name = in.ConsumeRandomLengthString(32);
    std::string value = in.ConsumeRandomLengthString(64);
    response.headers.emplace_back(std::move(name), std::move(value));
  }
  response.body = in.ConsumeRemainingBytesAsString();

  orvalia::VirtualLoop loop;
  QuietConsole console;
  orvalia::ApiClient client(
      token, [&](std::string, orvalia::HttpRequest) { return answer(response); }, console,
      "https://svc.test/QuimbalRedOrvA/api");
  auto run = [&]() -> orvalia::Task<nlohmann::json> {
    switch (operation) {
      case 0:
        co_return co_await client.registerDevice("KTRM204-7");
      case 1:
        co_return co_await client.estado();
      case 2:
        co_return co_await client.iniciarPanico(orvalia::Coordinates{-12.05, -77.04});
      case 3:
        co_await client.cancelarPanico(1001);
        co_return nullptr;
      default:
        co_return co_await client.request("GET", "/x", std::nullopt);
    }
  };
  auto task = run();
  loop.runUntilIdle();
  if (!task.done()) std::abort();
  try {
    task.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
  }
  return 0;
}
