#include "host/common/LogSetup.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/common/HostConfig.h"
#include "tests/fakes/TempFolder.h"
#include "tests/fakes/TestEnvironment.h"

namespace orvalia::host {
namespace {

struct LogSetupTest : ::testing::Test {
  TempFolder folder;
  std::shared_ptr<spdlog::logger> before = spdlog::default_logger();
  void TearDown() override {
    test::unsetEnvironment("ORVALIA_LOG_LEVEL");
    spdlog::set_default_logger(before);
  }
  static std::string logText(const std::filesystem::path& dir) {
    std::ifstream in(dir / (std::string(HostConfig::PACKAGE_NAME) + ".log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(LogSetupTest, TheLoggerTakesTheLevelOfTheEnvironmentAndInfoOtherwise) {
  const std::pair<const char*, spdlog::level::level_enum> cases[] = {
      {nullptr, spdlog::level::info}, {"debug", spdlog::level::debug},
      {"warn", spdlog::level::warn},  {"off", spdlog::level::info},
      {"ruido", spdlog::level::info},
  };
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(name != nullptr ? name : "(unset)");
    if (name != nullptr) {
      test::setEnvironment("ORVALIA_LOG_LEVEL", name);
    } else {
      test::unsetEnvironment("ORVALIA_LOG_LEVEL");
    }
    auto logger = installLogger({}, folder.path());
    EXPECT_EQ(logger->level(), level);
    EXPECT_EQ(spdlog::default_logger(), logger);
  }
}

TEST_F(LogSetupTest, DebugLinesReachTheFileWithUtcMicroseconds) {
  test::setEnvironment("ORVALIA_LOG_LEVEL", "debug");
  auto logger = installLogger({}, folder.path() / "logs");
  spdlog::debug("timing line");
  spdlog::info("flushes");
  const std::string text = logText(folder.path() / "logs");
  EXPECT_NE(text.find(" UTC] [" + std::string(HostConfig::PACKAGE_NAME) + "] [debug] timing line"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[info] flushes"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvalia::host
