// Test tool for the e2e suite: runs one host command against the real Secret Service through the
// same dispatcher and vault the program uses, and prints {"ok":…,"value"|"error":…} on one line.
// Usage: orvalia-vault-probe [--settle-ms=N] <command> [token]. Exit 0 when answered, 3 when no
// answer came. --settle-ms runs the loop that long first, as the program does before its first
// read, so the command goes on the store's open session.
#include <glib.h>

#include <cstdio>
#include <string>

#include "host/common/HostCommands.h"
#include "host/common/ProcessArguments.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/SecretServiceStore.h"

namespace {

constexpr guint PROBE_TIMEOUT_S = 20;

orvalia::Task<void> answer(orvalia::host::HostCommands* commands, std::string name,
                           nlohmann::json args, GMainLoop* main) {
  nlohmann::json line = nlohmann::json::object();
  try {
    nlohmann::json value = co_await commands->invoke(name, std::move(args));
    line["ok"] = true;
    line["value"] = std::move(value);
  } catch (const std::exception& e) {
    line["ok"] = false;
    line["error"] = e.what();
  }
  std::printf("%s\n", line.dump().c_str());
  g_main_loop_quit(main);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string settleFlag = "--settle-ms=";
  guint settleMs = 0;
  if (argc > 1 && std::string(argv[1]).starts_with(settleFlag)) {
    settleMs = static_cast<guint>(std::stoul(std::string(argv[1]).substr(settleFlag.size())));
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: orvalia-vault-probe [--settle-ms=N] <command> [token]\n");
    return 2;
  }
  orvalia::host::GlibLoop loop;
  orvalia::host::SecretServiceStore store(loop);
  orvalia::host::TokenVault vault(store);
  orvalia::host::HostCommands commands(vault, &orvalia::host::currentProcessArguments);
  GMainLoop* main = g_main_loop_new(nullptr, FALSE);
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
  auto task = answer(&commands, argv[1], std::move(args), main);
  while (!task.done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
  g_main_loop_unref(main);
  return timedOut ? 3 : 0;
}
