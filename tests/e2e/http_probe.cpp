// Test tool for the e2e suite: exchanges through the program's HTTP client, allow-listed to
// `origin` and trusting the system store plus `caFile` ("" for none). Prints one JSON line per
// exchange: {"status","body"} or {"error"}.
// Usage: orvalia-http-probe [--times=N] <origin> <caFile> <url> [method [body]]
// --times sends the request N times one after the other on the same client. Exit 3 when an
// exchange did not settle.
#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "host/linux/GlibLoop.h"
#include "host/linux/SoupHttpClient.h"

namespace {

constexpr int MAX_WAKE_UPS = 1000000;

}  // namespace

int main(int argc, char** argv) {
  const std::string timesFlag = "--times=";
  int times = 1;
  if (argc > 1 && std::string(argv[1]).starts_with(timesFlag)) {
    times = std::stoi(std::string(argv[1]).substr(timesFlag.size()));
    --argc;
    ++argv;
  }
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: orvalia-http-probe [--times=N] <origin> <caFile> <url> [method [body]]\n");
    return 2;
  }
  orvalia::host::GlibLoop loop;
  orvalia::host::SoupHttpClient http(orvalia::host::AllowList(argv[1]), argv[2],
                                     "orvalia-http-probe");
  orvalia::HttpRequest request;
  if (argc > 4) request.method = argv[4];
  if (argc > 5) {
    request.body = argv[5];
    request.headers = {{"Content-Type", "application/json"}};
  }
  for (int exchange = 0; exchange < times; ++exchange) {
    nlohmann::json line = nlohmann::json::object();
    try {
      auto task = http.fetch(argv[3], request);
      for (int i = 0; i < MAX_WAKE_UPS && !task.done(); ++i) {
        g_main_context_iteration(nullptr, TRUE);
      }
      if (!task.done()) return 3;
      orvalia::HttpResponse response = task.get();
      line["status"] = response.status;
      line["body"] = response.body;
    } catch (const std::exception& e) {
      line["error"] = e.what();
    }
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}
