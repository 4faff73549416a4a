#include "host/linux/AutostartEntry.h"

#include <gtest/gtest.h>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

std::string execLine(const std::string& text) {
  auto start = text.find("\nExec=");
  if (start == std::string::npos) return "";
  start += 6;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(AutostartEntryTest, StartsTheExecutableHiddenWithDesktopEntryQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/red-orvalia", "/usr/bin/red-orvalia --hidden"},
      {"/home/ana maria/Mis Programas/red-orvalia",
       "\"/home/ana maria/Mis Programas/red-orvalia\" --hidden"},
      {"/opt/a\"b/red-orvalia", "\"/opt/a\\\\\"b/red-orvalia\" --hidden"},
      {"/opt/$HOME/red-orvalia", "\"/opt/\\\\$HOME/red-orvalia\" --hidden"},
      {"/opt/back\\slash/red-orvalia", "\"/opt/back\\\\\\\\slash/red-orvalia\" --hidden"},
      {"/opt/100%/red-orvalia", "/opt/100%%/red-orvalia --hidden"},
      {"/opt/ñandú/red-orvalia", "/opt/ñandú/red-orvalia --hidden"},
  };
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    const std::string text = autostartEntryText(path);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(execLine(text), exec);
    // What a launcher would run: the path itself and the one argument.
    EXPECT_EQ(parseExecArguments(execLine(text)),
              (std::vector<std::string>{path, HIDDEN_ARGUMENT}));
    EXPECT_TRUE(autostartEntryNames(text, path));
  }
}

TEST(AutostartEntryTest, PathsAnExecLineCannotCarryAreRefused) {
  EXPECT_THROW(autostartEntryText("/opt/line\nbreak/red-orvalia"), HostError);
}

TEST(AutostartEntryTest, ReadsBackOnlyAnActiveEntryForThisExecutable) {
  const std::string mine = autostartEntryText("/usr/bin/red-orvalia");
  EXPECT_TRUE(autostartEntryNames(mine, "/usr/bin/red-orvalia"));
  EXPECT_FALSE(autostartEntryNames(mine, "/usr/local/bin/red-orvalia"));
  EXPECT_FALSE(autostartEntryNames(mine + "Hidden=true\n", "/usr/bin/red-orvalia"));
  EXPECT_TRUE(autostartEntryNames(mine + "Hidden=false\n", "/usr/bin/red-orvalia"));
  EXPECT_FALSE(
      autostartEntryNames(mine + "X-GNOME-Autostart-enabled=false\n", "/usr/bin/red-orvalia"));
  EXPECT_FALSE(autostartEntryNames("", "/usr/bin/red-orvalia"));
  EXPECT_FALSE(
      autostartEntryNames("[Other]\nExec=/usr/bin/red-orvalia --hidden\n", "/usr/bin/red-orvalia"));
  EXPECT_FALSE(autostartEntryNames("[Desktop Entry]\nExec=\"/usr/bin/red-orvalia --hidden\n",
                                   "/usr/bin/red-orvalia"));  // unterminated quote
  // Keys of other groups do not count.
  EXPECT_TRUE(
      autostartEntryNames(mine + "[Desktop Action x]\nHidden=true\n", "/usr/bin/red-orvalia"));
}

}  // namespace
}  // namespace orvalia::host
