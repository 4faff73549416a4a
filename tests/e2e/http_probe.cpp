// Test tool for the e2e suite: exchanges through the program's HTTP client, allow-listed to
// `origin` and trusting the system store plus `caFile` ("" for none). Prints one JSON line per
// exchange: {"status","headers","body","elapsedMs"} or {"error","elapsedMs"}.
// Usage: orvalia-http-probe [--times=N] <origin> <caFile> <url> [method [body]]
//        orvalia-http-probe <origin> <caFile> --concurrent <url>...  (GETs all at once through
//        one client; prints a JSON array of those objects, each with its "url", in argument order)
// --times sends the request N times one after the other on the same client. Exit 3 when an
// exchange did not settle.
#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/linux/GlibLoop.h"
#include "host/linux/SoupHttpClient.h"
#include "tests/tools/HttpProbeLine.h"

namespace {

constexpr int MAX_WAKE_UPS = 1000000;

template <class Done>
bool iterateUntil(Done done) {
  for (int i = 0; i < MAX_WAKE_UPS && !done(); ++i) g_main_context_iteration(nullptr, TRUE);
  return done();
}

nlohmann::json lineOf(orvalia::Task<orvalia::HttpResponse>& task, std::int64_t elapsedMs) {
  nlohmann::json line = nlohmann::json::object();
  try {
    line = orvalia::test::httpProbeAnswer(task.get());
  } catch (const std::exception& e) {
    line["error"] = e.what();
  }
  line["elapsedMs"] = elapsedMs;
  return line;
}

void print(const nlohmann::json& out) {
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string timesFlag = "--times=";
  int times = 1;
  if (argc > 1 && std::string(argv[1]).starts_with(timesFlag)) {
    times = std::stoi(std::string(argv[1]).substr(timesFlag.size()));
    --argc;
    ++argv;
  }
  const bool concurrent = argc >= 5 && std::string(argv[3]) == "--concurrent";
  if (argc < 4 || (!concurrent && argc > 6)) {
    std::fprintf(stderr,
                 "usage: orvalia-http-probe [--times=N] <origin> <caFile> <url> [method [body]]\n"
                 "       orvalia-http-probe <origin> <caFile> --concurrent <url>...\n");
    return 2;
  }
  orvalia::host::GlibLoop loop;
  orvalia::host::SoupHttpClient http(orvalia::host::AllowList(argv[1]), argv[2],
                                     "orvalia-http-probe");
  orvalia::HttpRequest request;
  if (!concurrent && argc > 4) request.method = argv[4];
  if (!concurrent && argc > 5) {
    request.body = argv[5];
    request.headers = {{"Content-Type", "application/json"}};
  }
  const auto elapsedSince = [](gint64 startUs) {
    return (g_get_monotonic_time() - startUs) / 1000;
  };

  if (concurrent) {
    const gint64 start = g_get_monotonic_time();
    std::vector<orvalia::Task<orvalia::HttpResponse>> tasks;
    std::vector<std::int64_t> settledMs(static_cast<std::size_t>(argc - 4), -1);
    for (int i = 4; i < argc; ++i) tasks.push_back(http.fetch(argv[i], request));
    const bool settled = iterateUntil([&] {
      bool all = true;
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].done() && settledMs[i] < 0) settledMs[i] = elapsedSince(start);
        all = all && tasks[i].done();
      }
      return all;
    });
    if (!settled) return 3;
    nlohmann::json lines = nlohmann::json::array();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      nlohmann::json line = lineOf(tasks[i], settledMs[i]);
      line["url"] = argv[4 + i];
      lines.push_back(std::move(line));
    }
    print(lines);
    return 0;
  }
  for (int exchange = 0; exchange < times; ++exchange) {
    const gint64 start = g_get_monotonic_time();
    auto task = http.fetch(argv[3], request);
    if (!iterateUntil([&] { return task.done(); })) return 3;
    print(lineOf(task, elapsedSince(start)));
  }
  return 0;
}
