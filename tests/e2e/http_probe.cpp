// Test tool for the e2e suite: one exchange through the program's HTTP client, allow-listed to
// `origin` and trusting the system store plus `caFile` ("" for none). Prints one JSON line:
// {"status","body"} or {"error"}. Usage: orvalia-http-probe <origin> <caFile> <url> [method [body]]
// Exit 3 when the exchange did not settle.
#include <glib.h>

#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "host/linux/GlibLoop.h"
#include "host/linux/SoupHttp.h"

namespace {

constexpr int MAX_WAKE_UPS = 1000000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: orvalia-http-probe <origin> <caFile> <url> [method [body]]\n");
    return 2;
  }
  orvalia::host::GlibLoop loop;
  nlohmann::json line = nlohmann::json::object();
  try {
    orvalia::host::SoupHttp http(orvalia::host::AllowList(argv[1]), argv[2], "orvalia-http-probe");
    orvalia::HttpRequest request;
    if (argc > 4) request.method = argv[4];
    if (argc > 5) {
      request.body = argv[5];
      request.headers = {{"Content-Type", "application/json"}};
    }
    auto task = http.fetch(argv[3], request);
    for (int i = 0; i < MAX_WAKE_UPS && !task.done(); ++i) g_main_context_iteration(nullptr, TRUE);
    if (!task.done()) return 3;
    orvalia::HttpResponse response = task.get();
    line["status"] = response.status;
    line["body"] = response.body;
  } catch (const std::exception& e) {
    line["error"] = e.what();
  }
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
