// Test tool for the e2e suite: runs one host command against the real Secret Service through the
// same dispatcher and vault the program uses, and prints {"ok":…,"value"|"error":…} on one line.
// Usage: orvalia-vault-probe [--settle-ms=N] [--repeat=N] <command> [token]. Exit 0 when
// answered, 3 when no answer came. --settle-ms runs the loop that long first, as the program does
// before its first read, so the command goes on the store's open session. --repeat runs the
// command N times one after another and adds "heap_growth_bytes": the heap in use after the last
// answer less that after the first (run with G_SLICE=always-malloc so GLib's own cache is not
// counted).
#include <glib.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "host/common/HostCommands.h"
#include "host/common/ProcessArguments.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"

namespace {

constexpr guint PROBE_TIMEOUT_S = 20;

orvalia::Task<void> answer(orvalia::host::HostCommands* commands, std::string name,
                           nlohmann::json args, nlohmann::json* out) {
  nlohmann::json line = nlohmann::json::object();
  try {
    nlohmann::json value = co_await commands->invoke(name, std::move(args));
    line["ok"] = true;
    line["value"] = std::move(value);
  } catch (const std::exception& e) {
    line["ok"] = false;
    line["error"] = e.what();
  }
  *out = std::move(line);
}

bool takeFlag(int& argc, char**& argv, const std::string& flag, guint& value) {
  if (argc < 2 || !std::string(argv[1]).starts_with(flag)) return false;
  value = static_cast<guint>(std::stoul(std::string(argv[1]).substr(flag.size())));
  --argc;
  ++argv;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  guint settleMs = 0;
  guint repeat = 1;
  while (takeFlag(argc, argv, "--settle-ms=", settleMs) ||
         takeFlag(argc, argv, "--repeat=", repeat)) {
  }
  if (argc < 2 || argc > 3 || repeat == 0) {
    std::fprintf(stderr,
                 "usage: orvalia-vault-probe [--settle-ms=N] [--repeat=N] <command> [token]\n");
    return 2;
  }
  orvalia::host::GlibLoop loop;
  orvalia::host::SecretServiceStore store(loop);
  orvalia::host::TokenVault vault(store);
  orvalia::host::HostCommands commands(vault, &orvalia::host::currentProcessArguments);
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) args["token"] = argv[2];

  bool timedOut = false;
  g_timeout_add_seconds(
      PROBE_TIMEOUT_S,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  if (settleMs > 0) {
    bool settled = false;
    g_timeout_add(
        settleMs,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &settled);
    while (!settled) g_main_context_iteration(nullptr, TRUE);
  }
  nlohmann::json line;
  std::size_t heapAfterFirst = 0;
  for (guint run = 0; run < repeat && !timedOut; ++run) {
    auto task = answer(&commands, argv[1], args, &line);
    while (!task.done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (run == 0) heapAfterFirst = mallinfo2().uordblks;
  }
  if (timedOut) return 3;
  if (repeat > 1) {
    line["heap_growth_bytes"] =
        static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heapAfterFirst);
  }
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
