#include "host/common/TrayMenu.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// Records window requests into a shared journal; any step can be made to fail.
class RecordingWindow final : public WindowControl {
 public:
  explicit RecordingWindow(std::vector<std::string>& journal) : journal_(journal) {}
  void show() override { step("show"); }
  void unminimize() override { step("unminimize"); }
  void setFocus() override { step("focus"); }
  void hide() override { step("hide"); }
  bool isVisible() const override { return false; }
  std::string failing;

 private:
  void step(const std::string& name) {
    journal_.push_back(name);
    if (name == failing) throw HostError(name + " failed");
  }
  std::vector<std::string>& journal_;
};

class TrayMenuTest : public ::testing::Test {
 protected:
  TrayMenuTest() : window_(journal_), menu_(window_, events_, [this](int s) { exit_ = s; }) {
    events_.listen(HostEvents::TRAY_CANCEL, [this] { journal_.push_back("tray-cancel"); });
    events_.listen(HostEvents::OPEN_SETTINGS, [this] { journal_.push_back("open-settings"); });
  }
  std::vector<std::string> journal_;
  RecordingWindow window_;
  HostEvents events_;
  std::optional<int> exit_;
  TrayMenu menu_;
};

TEST_F(TrayMenuTest, ItemsInOrder) {
  ASSERT_EQ(TRAY_ITEMS.size(), 4u);
  EXPECT_STREQ(TRAY_ITEMS[0].id, "cancel_panic");
  EXPECT_STREQ(TRAY_ITEMS[0].text, "Cancelar pánico");
  EXPECT_STREQ(TRAY_ITEMS[1].id, "settings");
  EXPECT_STREQ(TRAY_ITEMS[1].text, "Ajustes");
  EXPECT_EQ(TRAY_ITEMS[2].id, nullptr);  // separator
  EXPECT_STREQ(TRAY_ITEMS[3].id, "quit");
  EXPECT_STREQ(TRAY_ITEMS[3].text, "Salir");
}

TEST_F(TrayMenuTest, EffectsById) {
  struct Case {
    const char* id;
    std::vector<std::string> journal;
    std::optional<int> exit;
  };
  const Case cases[] = {
      {"settings", {"show", "unminimize", "focus", "open-settings"}, std::nullopt},
      {"cancel_panic", {"tray-cancel"}, std::nullopt},  // the window is not touched
      {"quit", {}, 0},
      {"Quit", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    journal_.clear();
    exit_.reset();
    menu_.handle(c.id);
    EXPECT_EQ(journal_, c.journal) << c.id;
    EXPECT_EQ(exit_, c.exit) << c.id;
  }
}

TEST_F(TrayMenuTest, SettingsTriesEveryWindowStepAndStillRaisesTheEvent) {
  window_.failing = "show";
  menu_.handle("settings");
  EXPECT_EQ(journal_, (std::vector<std::string>{"show", "unminimize", "focus", "open-settings"}));
}

}  // namespace
}  // namespace orvalia::host
