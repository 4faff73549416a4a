// Test tool for the Wine suite: runs one host command against the real Windows credential store
// through the same dispatcher, vault and store the program uses, and prints
// {"ok":…,"value"|"error":…} on one line.
// Usage: orvalia-vault-probe <command> [token | @<length>]; "@1281" is a token of 1281 "x".
// Exit 0 when answered, 3 when no answer came in time.
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/HostCommands.h"
#include "host/windows/Utf16.h"
#include "host/windows/WinCredentialStore.h"
#include "host/windows/WinLoop.h"

namespace {

constexpr std::int64_t PROBE_TIMEOUT_MS = 20000;
constexpr int NO_ANSWER_STATUS = 3;

orvalia::Task<void> answer(orvalia::host::HostCommands* commands, std::string name,
                           nlohmann::json args, orvalia::host::WinLoop* loop) {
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
  std::fflush(stdout);
  loop->quit(0);
}

std::string tokenArgument(const std::wstring& text) {
  if (!text.empty() && text[0] == L'@') return std::string(std::stoul(text.substr(1)), 'x');
  return orvalia::host::narrow(text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: orvalia-vault-probe <command> [token | @length]\n");
    return 2;
  }
  orvalia::host::WinLoop loop;
  orvalia::host::WinCredentialStore store;
  orvalia::host::TokenVault vault(store);
  // The probe is never started with "--hidden"; launched_hidden is not what it is for.
  orvalia::host::HostCommands commands(vault, [] { return std::vector<std::string>{}; });
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) args["token"] = tokenArgument(argv[2]);
  loop.after(PROBE_TIMEOUT_MS, [&loop] { loop.quit(NO_ANSWER_STATUS); });
  auto task = answer(&commands, orvalia::host::narrow(argv[1]), std::move(args), &loop);
  return loop.run();
}
