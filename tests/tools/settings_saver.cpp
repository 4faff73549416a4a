// Saves settings records without end, through the real store and the Linux rename, until it is
// killed: record n has lastPanicoId n and a long name derived from n (so a torn file shows).
// Writes "n\n" to standard output once record n is saved.
// Usage: orvalia-settings-saver FOLDER FIRST
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/platform/SettingsStore.h"
#include "host/common/DurableReplace.h"
#include "tests/tools/SaverRecord.h"

namespace {

class StderrConsole final : public orvalia::Console {
 public:
  void warn(const std::string& text, const std::optional<std::string>& detail) override {
    std::cerr << text << ' ' << detail.value_or("") << '\n';
  }
  void error(const std::string& text, const std::optional<std::string>& detail) override {
    std::cerr << text << ' ' << detail.value_or("") << '\n';
    std::exit(2);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvalia-settings-saver FOLDER FIRST\n";
    return 64;
  }
  StderrConsole console;
  orvalia::SettingsStore store(argv[1], console, orvalia::host::durableReplace);
  for (long long n = std::atoll(argv[2]);; ++n) {
    if (!store.save(orvalia::test::saverRecord(n))) return 2;
    const std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 3;
  }
}
