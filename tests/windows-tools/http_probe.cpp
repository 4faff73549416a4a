// Test tool for the Wine suites: one exchange through the program's WinHTTP client, allow-listed
// to `origin`. Prints one JSON line: {"status","headers","body","elapsedMs"} or
// {"error","elapsedMs"}. Usage: orvalia-http-probe <origin> <url> [method [body]]
//        orvalia-http-probe <origin> --concurrent <url>...  (GETs all at once through one client;
//        prints a JSON array of those objects, each with its "url", in argument order)
// Exit 3 when an exchange did not settle within the guard time.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/windows/Utf16.h"
#include "host/windows/WinHttpClient.h"
#include "host/windows/WinLoop.h"
#include "tests/tools/HttpProbeLine.h"

namespace {

constexpr std::int64_t GUARD_MS = 60000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool concurrent = argc >= 4 && std::wstring(argv[2]) == L"--concurrent";
  if (argc < 3 || (!concurrent && argc > 5)) {
    std::fprintf(stderr,
                 "usage: orvalia-http-probe <origin> <url> [method [body]]\n"
                 "       orvalia-http-probe <origin> --concurrent <url>...\n");
    return 2;
  }
  using namespace orvalia;
  host::WinLoop loop;
  const std::int64_t start = loop.nowMs();
  std::vector<std::string> urls;
  for (int i = concurrent ? 3 : 2; i < (concurrent ? argc : 3); ++i)
    urls.push_back(host::narrow(argv[i]));
  nlohmann::json results = nlohmann::json::array();
  int status = 0;
  try {
    host::WinHttpClient http(loop, host::AllowList(host::narrow(argv[1])), "orvalia-http-probe");
    HttpRequest request;
    if (!concurrent && argc > 3) request.method = host::narrow(argv[3]);
    if (!concurrent && argc > 4) {
      request.body = host::narrow(argv[4]);
      request.headers = {{"Content-Type", "application/json"}};
    }
    request.headers.emplace_back("Accept", "application/json");
    std::size_t open = urls.size();
    auto report = [&](Task<HttpResponse> exchange, nlohmann::json& line) -> Task<void> {
      try {
        line.update(test::httpProbeAnswer(co_await std::move(exchange)));
      } catch (const std::exception& e) {
        line["error"] = e.what();
      }
      line["elapsedMs"] = loop.nowMs() - start;
      if (--open == 0) loop.quit(0);
    };
    for (const auto& url : urls) results.push_back({{"url", url}});
    std::vector<Task<void>> reporting;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      reporting.push_back(report(http.fetch(urls[i], request), results[i]));
    }
    loop.after(GUARD_MS, [&] { loop.quit(3); });
    status = loop.run();
  } catch (const std::exception& e) {
    results = nlohmann::json::array({{{"error", e.what()}, {"elapsedMs", loop.nowMs() - start}}});
  }
  if (!concurrent) results[0].erase("url");
  const nlohmann::json& out = concurrent ? results : results[0];
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return status;
}
