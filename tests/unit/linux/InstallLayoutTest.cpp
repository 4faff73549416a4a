#include "host/linux/InstallLayout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/fakes/TempFolder.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

const char* const NEXT_TO_PROGRAM_WINDOW = "bin/red-orvalia-window";
const char* const INSTALLED_WINDOW = "libexec/red-orvalia/red-orvalia-window";
const char* const NEXT_TO_PROGRAM_ICON = "bin/icons/icon.png";
const char* const INSTALLED_ICON = "share/red-orvalia/icons/icon.png";

class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(root_); }

  // A prefix holding these files (relative to it), with bin/ always there.
  void lay(const std::vector<std::string>& files) {
    fs::create_directories(root_ / "bin");
    for (const auto& file : files) {
      fs::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "x";
    }
  }

  TempFolder folder_;
  fs::path root_ = folder_.path() / "prefix";
};

TEST_F(InstallLayoutTest, WindowProgramNextToTheProgramFirstThenUnderLibexec) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* expected;
  };
  const Case cases[] = {
      {"build tree", {NEXT_TO_PROGRAM_WINDOW}, NEXT_TO_PROGRAM_WINDOW},
      {"installed", {INSTALLED_WINDOW}, INSTALLED_WINDOW},
      {"both", {NEXT_TO_PROGRAM_WINDOW, INSTALLED_WINDOW}, NEXT_TO_PROGRAM_WINDOW},
      {"neither", {}, NEXT_TO_PROGRAM_WINDOW},
      // A folder of that name is not the program.
      {"folder in the way", {"bin/red-orvalia-window/x", INSTALLED_WINDOW}, INSTALLED_WINDOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lay(c.files);
    EXPECT_EQ(findWindowProgram(root_ / "bin"), root_ / c.expected);
  }
}

TEST_F(InstallLayoutTest, IconNextToTheProgramFirstThenUnderShare) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* expected;  // nullptr: not found
  };
  const Case cases[] = {
      {"build tree", {NEXT_TO_PROGRAM_ICON}, NEXT_TO_PROGRAM_ICON},
      {"installed", {INSTALLED_ICON}, INSTALLED_ICON},
      {"both", {NEXT_TO_PROGRAM_ICON, INSTALLED_ICON}, NEXT_TO_PROGRAM_ICON},
      {"neither", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lay(c.files);
    EXPECT_EQ(findAppIcon(root_ / "bin"), c.expected ? root_ / c.expected : fs::path());
  }
  EXPECT_EQ(findAppIcon(fs::path()), fs::path()) << "no program folder, no icon";
}

}  // namespace
}  // namespace orvalia::host
