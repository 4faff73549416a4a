#include "host/common/UserFolders.h"

#include <gtest/gtest.h>

#include "host/common/HostConfig.h"

namespace orvalia::host {
namespace {

TEST(UserFolders, ProgramPathIsThisTestProgram) {
  const auto path = programPath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.stem(), "host_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// The settings and the logs each in a folder of this program's own, and not the same one.
TEST(UserFolders, TheSettingsAndTheLogsAreInFoldersOfTheirOwn) {
  const auto config = configFolder();
  const auto logs = logFolder();
  EXPECT_TRUE(config.is_absolute());
  EXPECT_TRUE(logs.is_absolute());
  EXPECT_EQ(config.filename(), HostConfig::APP_ID);
  EXPECT_EQ(logs.filename(), "logs");
  EXPECT_EQ(logs.parent_path().filename(), HostConfig::APP_ID);
  EXPECT_NE(config, logs.parent_path());
}

}  // namespace
}  // namespace orvalia::host
