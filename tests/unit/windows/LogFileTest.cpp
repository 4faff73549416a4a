#include <windows.h>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/errors/Errors.h"
#include "host/common/LogSetup.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

struct LogFileTest : ::testing::Test {
  // A profile folder with characters outside any ANSI code page.
  fs::path dir =
      fs::temp_directory_path() / (L"orvalia-日志-José-" + std::to_wstring(GetCurrentProcessId()));
  fs::path file = dir / "red-orvalia.log";

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static fs::path rotatedName(const fs::path& file, std::size_t index) {
    return spdlog::sinks::rotating_file_sink_mt::calc_filename(file.native(), index);
  }
  std::shared_ptr<spdlog::logger> logger(std::size_t limit, std::size_t kept) {
    auto sink = openLogFile(file, limit, kept);
    sink->set_pattern("%v");
    return std::make_shared<spdlog::logger>("test", sink);
  }
};

TEST_F(LogFileTest, RotatesBeforeARecordWouldPassTheLimitAndKeepsTheNewestFiles) {
  auto log = logger(20, 2);  // "line N\r\n" is 8 bytes: two records per file
  for (int i = 0; i < 8; ++i) log->info("line {}", i);
  log.reset();
  EXPECT_EQ(read(file), "line 6\r\nline 7\r\n");
  EXPECT_EQ(read(rotatedName(file, 1)), "line 4\r\nline 5\r\n");
  EXPECT_EQ(read(rotatedName(file, 2)), "line 2\r\nline 3\r\n");
  EXPECT_FALSE(fs::exists(rotatedName(file, 3)));
}

TEST_F(LogFileTest, AppendsToTheFileOfAnEarlierRunAndCountsItsSize) {
  logger(1000, 3)->info("earlier run");
  auto log = logger(1000, 3);
  log->info("this run");
  log.reset();
  EXPECT_EQ(read(file).find("earlier run"), 0u);
  EXPECT_NE(read(file).find("this run"), std::string::npos);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(995, 'x');
  auto full = logger(1000, 3);
  full->info("next");  // would pass the limit: goes to a new file
  full.reset();
  EXPECT_EQ(read(rotatedName(file, 1)), std::string(995, 'x'));
  EXPECT_EQ(read(file).find("next"), 0u);
}

TEST_F(LogFileTest, NamesOfOlderFilesKeepTheExtensionLast) {
  EXPECT_EQ(rotatedName(L"C:\\logs\\red-orvalia.log", 1), fs::path(L"C:\\logs\\red-orvalia.1.log"));
  EXPECT_EQ(rotatedName(L"C:\\logs\\red-orvalia.log", 3), fs::path(L"C:\\logs\\red-orvalia.3.log"));
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedIsAHostError) {
  // A missing folder is made; one that is a file cannot be.
  std::ofstream(dir / "a file", std::ios::binary) << "x";
  EXPECT_THROW(openLogFile(dir / "a file" / "x.log", 100, 1), HostError);
}

}  // namespace
}  // namespace orvalia::host
