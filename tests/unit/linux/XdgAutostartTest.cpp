#include "host/linux/XdgAutostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/linux/AutostartEntry.h"
#include "tests/fakes/TempFolder.h"

namespace orvalia::host {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return dir_ / AUTOSTART_FILE_NAME; }
  std::string read() const {
    std::ifstream in(entry());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const { std::ofstream(entry()) << text; }

  TempFolder folder_;
  fs::path dir_ = folder_.path() / "autostart";
};

TEST_F(XdgAutostartTest, EnablingWritesTheEntryAndRewritesADisabledOne) {
  XdgAutostart autostart(dir_, "/opt/RED Orvalia/red-orvalia");
  EXPECT_FALSE(autostart.isEnabled());  // no folder, no entry
  autostart.enable();
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(read(), autostartEntryText("/opt/RED Orvalia/red-orvalia"));

  write(read() + "Hidden=true\n");  // the user switched it off in the session settings
  EXPECT_FALSE(autostart.isEnabled());
  autostart.enable();
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(read(), autostartEntryText("/opt/RED Orvalia/red-orvalia"));
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

  // An entry of another copy of the program is not ours until we rewrite it.
  XdgAutostart other(dir_, "/usr/bin/red-orvalia");
  EXPECT_FALSE(other.isEnabled());
  other.enable();
  EXPECT_TRUE(other.isEnabled());
  EXPECT_FALSE(autostart.isEnabled());
}

}  // namespace
}  // namespace orvalia::host
