// Test tool for the e2e suites of both OSes: runs one host command against the OS's real
// credential store through the same dispatcher, vault and store the program uses, and prints
// {"ok":…,"value"|"error":…} on one line.
// Usage: orvalia-vault-probe [--settle-ms=N] [--repeat=N] <command> [token | @<length>]; "@1281"
// is a token of 1281 "x". Exit 0 when answered, 3 when no answer came in time. --settle-ms runs
// the loop that long first, as the program does before its first read, so the command goes on the
// store's open session. --repeat runs the command N times one after another and adds
// "heap_growth_bytes": the heap in use after the last answer less that after the first (on Linux
// run with G_SLICE=always-malloc so GLib's own cache is not counted).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/HostCommands.h"
#include "host/common/ProcessArguments.h"
#include "tests/tools/ProbeOs.h"

namespace {

constexpr std::int64_t PROBE_TIMEOUT_MS = 20000;
constexpr int USAGE_STATUS = 2;
constexpr int NO_ANSWER_STATUS = 3;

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

// Takes "<flag>N" off the front of the arguments.
bool takeFlag(std::vector<std::string>& args, const std::string& flag, unsigned long& value) {
  if (args.empty() || !args.front().starts_with(flag)) return false;
  value = std::stoul(args.front().substr(flag.size()));
  args.erase(args.begin());
  return true;
}

std::string tokenArgument(const std::string& text) {
  if (!text.empty() && text[0] == '@') return std::string(std::stoul(text.substr(1)), 'x');
  return text;
}

}  // namespace

int main() {
  std::vector<std::string> args = orvalia::host::currentProcessArguments();
  if (!args.empty()) args.erase(args.begin());  // the program
  unsigned long settleMs = 0;
  unsigned long repeat = 1;
  while (takeFlag(args, "--settle-ms=", settleMs) || takeFlag(args, "--repeat=", repeat)) {
  }
  if (args.empty() || args.size() > 2 || repeat == 0) {
    std::fprintf(stderr,
                 "usage: orvalia-vault-probe [--settle-ms=N] [--repeat=N] <command> "
                 "[token | @length]\n");
    return USAGE_STATUS;
  }
  const auto os = orvalia::test::makeProbeOs();
  orvalia::host::TokenVault vault(os->store());
  // The probe is never started with "--hidden"; launched_hidden is not what it is for.
  orvalia::host::HostCommands commands(vault, &orvalia::host::currentProcessArguments);
  nlohmann::json commandArgs = nlohmann::json::object();
  if (args.size() == 2) commandArgs["token"] = tokenArgument(args[1]);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(PROBE_TIMEOUT_MS);
  const auto leftMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  if (settleMs > 0) os->runUntil([] { return false; }, static_cast<std::int64_t>(settleMs));
  nlohmann::json line;
  std::size_t heapAfterFirst = 0;
  for (unsigned long run = 0; run < repeat; ++run) {
    auto task = answer(&commands, args[0], commandArgs, &line);
    if (leftMs() <= 0 || !os->runUntil([&] { return task.done(); }, leftMs())) {
      return NO_ANSWER_STATUS;
    }
    if (run == 0) heapAfterFirst = os->heapInUse();
  }
  if (repeat > 1) {
    line["heap_growth_bytes"] =
        static_cast<long long>(os->heapInUse()) - static_cast<long long>(heapAfterFirst);
  }
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
