// Test tool for the e2e suite: asks the program's GeoClue location service for positions and prints
// one JSON line per answer: {"service":false} when it finds no GeoClue, else per request
// {"lat","lng","accuracy"} or {"code"}, with "permission" and "ms" (time to the answer).
// Usage: orvalia-location-probe [timeoutMs] [maximumAgeMs] [requests]. Exit 3 when no answer came.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/linux/GeoClueLocation.h"
#include "host/linux/GlibLoop.h"

namespace {

constexpr guint PROBE_TIMEOUT_S = 20;

struct Run {
  orvalia::host::GeoClueLocation* service = nullptr;
  orvalia::PositionOptions options;
  int remaining = 1;
  GMainLoop* main = nullptr;
  std::chrono::steady_clock::time_point started;
};

void ask(Run* run);

void answered(Run* run, nlohmann::json line) {
  line["permission"] = permissionText(run->service->permission());
  line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - run->started)
                   .count();
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  if (--run->remaining > 0) {
    ask(run);
  } else {
    g_main_loop_quit(run->main);
  }
}

void ask(Run* run) {
  run->started = std::chrono::steady_clock::now();
  run->service->getCurrentPosition(
      run->options,
      [run](orvalia::Position p) {
        nlohmann::json line = {{"lat", p.lat}, {"lng", p.lng}};
        line["accuracy"] = p.accuracyM ? nlohmann::json(*p.accuracyM) : nlohmann::json();
        answered(run, std::move(line));
      },
      [run](orvalia::PositionError e) {
        answered(run, {{"code", e.code ? nlohmann::json(*e.code) : nlohmann::json()}});
      });
}

}  // namespace

int main(int argc, char** argv) {
  orvalia::host::GlibLoop loop;
  const auto started = std::chrono::steady_clock::now();
  auto service = orvalia::host::GeoClueLocation::probe(loop, "app.redorvalia.desktop");
  if (!service) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    std::printf("%s\n", nlohmann::json({{"service", false}, {"ms", ms}}).dump().c_str());
    return 0;
  }
  Run run;
  run.service = service.get();
  run.options.timeoutMs = argc > 1 ? std::atoll(argv[1]) : 3000;
  run.options.maximumAgeMs = argc > 2 ? std::atoll(argv[2]) : 0;
  run.remaining = argc > 3 ? std::atoi(argv[3]) : 1;
  run.main = g_main_loop_new(nullptr, FALSE);
  bool timedOut = false;
  g_timeout_add_seconds(
      PROBE_TIMEOUT_S,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<std::pair<bool*, GMainLoop*>*>(data);
        *r->first = true;
        g_main_loop_quit(r->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<bool*, GMainLoop*>(&timedOut, run.main));
  ask(&run);
  g_main_loop_run(run.main);
  g_main_loop_unref(run.main);
  return timedOut ? 3 : 0;
}
