#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "core/errors/Errors.h"
#include "host/common/LogSetup.h"
#include "tests/fakes/TempFolder.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

// Each record as the sink ends it: "\r\n" on Windows, "\n" elsewhere.
std::string line(const std::string& text) {
  return text + spdlog::details::os::default_eol;
}

struct LogFileTest : ::testing::Test {
  TempFolder folder;
  // A profile folder with characters outside any ANSI code page.
  fs::path dir = folder.path() / fs::path(u8"日志-José");
  fs::path file = dir / "red-orvalia.log";

  void SetUp() override { fs::create_directories(dir); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::set<fs::path> names() const {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
    return found;
  }
  std::shared_ptr<spdlog::logger> logger(std::size_t limit, std::size_t kept) {
    auto sink = openLogFile(file, limit, kept);
    sink->set_pattern("%v");
    return std::make_shared<spdlog::logger>("test", sink);
  }
};

TEST_F(LogFileTest, RotatesBeforeARecordWouldPassTheLimitAndKeepsTheNewestFiles) {
  auto log = logger(20, 2);  // "line N" and its end are 7 or 8 bytes: two records per file
  for (int i = 0; i < 8; ++i) log->info("line {}", i);
  log.reset();
  // The older files keep the extension last.
  EXPECT_EQ(names(),
            (std::set<fs::path>{"red-orvalia.log", "red-orvalia.1.log", "red-orvalia.2.log"}));
  EXPECT_EQ(read(file), line("line 6") + line("line 7"));
  EXPECT_EQ(read(dir / "red-orvalia.1.log"), line("line 4") + line("line 5"));
  EXPECT_EQ(read(dir / "red-orvalia.2.log"), line("line 2") + line("line 3"));
}

TEST_F(LogFileTest, AppendsToTheFileOfAnEarlierRunAndCountsItsSize) {
  logger(1000, 3)->info("earlier run");
  auto log = logger(1000, 3);
  log->info("this run");
  log.reset();
  EXPECT_EQ(read(file).find("earlier run"), 0u);
  EXPECT_NE(read(file).find("this run"), std::string::npos);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(996, 'x');
  auto full = logger(1000, 3);
  full->info("next");  // would pass the limit: goes to a new file
  full.reset();
  EXPECT_EQ(read(dir / "red-orvalia.1.log"), std::string(996, 'x'));
  EXPECT_EQ(read(file).find("next"), 0u);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedIsAHostError) {
  // A missing folder is made; one that is a file cannot be.
  std::ofstream(dir / "a file", std::ios::binary) << "x";
  EXPECT_THROW(openLogFile(dir / "a file" / "x.log", 100, 1), HostError);
}

}  // namespace
}  // namespace orvalia::host
