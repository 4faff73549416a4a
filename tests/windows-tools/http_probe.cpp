// Test tool for the Wine suites: one exchange through the program's WinHTTP client, allow-listed
// to `origin`. Prints one JSON line: {"status","headers","body","elapsedMs"} or
// {"error","elapsedMs"}. Usage: orvalia-http-probe <origin> <url> [method [body]]
// Exit 3 when the exchange did not settle within the guard time.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "host/windows/Utf16.h"
#include "host/windows/WinHttpClient.h"
#include "host/windows/WinLoop.h"

namespace {

constexpr std::int64_t GUARD_MS = 60000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: orvalia-http-probe <origin> <url> [method [body]]\n");
    return 2;
  }
  using namespace orvalia;
  host::WinLoop loop;
  nlohmann::json line = nlohmann::json::object();
  const std::int64_t start = loop.nowMs();
  int status = 0;
  try {
    host::WinHttpClient http(loop, host::AllowList(host::narrow(argv[1])), "orvalia-http-probe");
    HttpRequest request;
    if (argc > 3) request.method = host::narrow(argv[3]);
    if (argc > 4) {
      request.body = host::narrow(argv[4]);
      request.headers = {{"Content-Type", "application/json"}};
    }
    request.headers.emplace_back("Accept", "application/json");
    auto report = [&](Task<HttpResponse> exchange) -> Task<void> {
      try {
        HttpResponse response = co_await std::move(exchange);
        line["status"] = response.status;
        line["headers"] = nlohmann::json::array();
        for (const auto& [name, value] : response.headers) line["headers"].push_back({name, value});
        line["body"] = response.body;
      } catch (const std::exception& e) {
        line["error"] = e.what();
      }
      loop.quit(0);
    };
    auto reporting = report(http.fetch(host::narrow(argv[2]), request));
    loop.after(GUARD_MS, [&] { loop.quit(3); });
    status = loop.run();
  } catch (const std::exception& e) {
    line["error"] = e.what();
  }
  line["elapsedMs"] = loop.nowMs() - start;
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return status;
}
