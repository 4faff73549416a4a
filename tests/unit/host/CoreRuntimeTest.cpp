#include "host/common/CoreRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/VirtualLoop.h"
#include "core/platform/SettingsStore.h"
#include "core/shortcut/ShortcutModel.h"
#include "tests/unit/host/CoreRig.h"

namespace orvalia::host {
namespace {

CoreRig::Settle settleOn(VirtualLoop& loop) {
  return [&loop](const std::function<bool()>& done) {
    loop.runUntilIdle();
    return done();
  };
}

std::optional<nlohmann::json> lastState(const FakePage& page) {
  std::optional<nlohmann::json> state;
  for (const auto& text : page.messages) {
    auto message = nlohmann::json::parse(text);
    if (message["kind"] == "state") state = message["payload"];
  }
  return state;
}

TEST(CoreRuntimeTest, TheCoreStartsAtOnceOnTheServicesItIsHanded) {
  VirtualLoop loop;
  CoreRig core(loop, settleOn(loop), {});
  loop.runUntilIdle();
  EXPECT_EQ(core.hotkeys.held.size(), 1u);  // the panic shortcut
  EXPECT_EQ(core.window.steps, (std::vector<std::string>{"show", "unminimize", "setFocus"}));
  EXPECT_TRUE(core.autostart.enabled);
}

TEST(CoreRuntimeTest, TheReadyPageGetsTheStateInTheTextsOfTheOsKind) {
  for (const char* osKind : {"linux", "windows"}) {
    SCOPED_TRACE(osKind);
    VirtualLoop loop;
    CoreRig core(loop, settleOn(loop), {osKind});
    EXPECT_EQ(core.call("ready"), nullptr);
    EXPECT_TRUE(core.page.messagesAtReady.has_value());
    const auto state = lastState(core.page);
    ASSERT_TRUE(state.has_value());
    const PlatformLabels& labels = labelsFor(osKind);
    EXPECT_EQ((*state)["labels"]["modifiers"], labels.modifiers);
    EXPECT_EQ((*state)["labels"]["locationHelp"], labels.locationHelp);
  }
}

TEST(CoreRuntimeTest, ANewShortcutIsHeldAndKeptInTheConfigFolder) {
  VirtualLoop loop;
  CoreRig core(loop, settleOn(loop), {});
  EXPECT_EQ(core.call("set_shortcut", {{"accelerator", "Control+Alt+K"}}), nullptr);
  EXPECT_EQ(core.hotkeys.held.count("Control+Alt+K"), 1u);
  std::ifstream record(core.folder.path() / SettingsStore::FILE_NAME);
  std::stringstream text;
  text << record.rdbuf();
  EXPECT_NE(text.str().find("Control+Alt+K"), std::string::npos) << text.str();
}

TEST(CoreRuntimeTest, TheCoreReachesTheServiceThroughTheHttpClientItIsHanded) {
  VirtualLoop loop;
  CoreRig core(loop, settleOn(loop), {});
  core.call("register", {{"code", "KTRM204-7"}});  // the stand-in client fails every exchange
  EXPECT_FALSE(core.http.urls.empty());
}

}  // namespace
}  // namespace orvalia::host
