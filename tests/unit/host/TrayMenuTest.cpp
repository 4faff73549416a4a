#include "host/common/TrayMenu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/errors/Errors.h"

namespace orvalia::host {
namespace {

// Records window requests into a shared journal; any step can be made to fail.
class MenuWindow final : public WindowControl {
 public:
  explicit MenuWindow(std::vector<std::string>& journal) : journal_(journal) {}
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

// Records what the menu asks to prepare; prepare() can be made to fail.
class RecordingPrestart final : public WindowPrestart {
 public:
  explicit RecordingPrestart(std::vector<std::string>& journal) : journal_(journal) {}
  void prepare(std::int64_t holdMs) override {
    journal_.push_back("prepare " + std::to_string(holdMs));
    if (failing) throw HostError("no window process");
  }
  void keepPrepared(std::int64_t holdMs) override {
    journal_.push_back("keep " + std::to_string(holdMs));
  }
  bool failing = false;

 private:
  std::vector<std::string>& journal_;
};

class TrayMenuTest : public ::testing::Test {
 protected:
  TrayMenuTest()
      : window_(journal_),
        prestart_(journal_),
        menu_(window_, prestart_, events_, [this](int s) { exit_ = s; }) {
    events_.listen(HostEvents::TRAY_CANCEL, [this] { journal_.push_back("tray-cancel"); });
    events_.listen(HostEvents::OPEN_SETTINGS, [this] { journal_.push_back("open-settings"); });
  }
  std::vector<std::string> journal_;
  MenuWindow window_;
  RecordingPrestart prestart_;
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

TEST_F(TrayMenuTest, ALeftClickShowsTheWindowAndTellsThePageNothing) {
  menu_.activated();
  EXPECT_EQ(journal_, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_EQ(exit_, std::nullopt);
}

TEST_F(TrayMenuTest, SettingsTriesEveryWindowStepAndStillRaisesTheEvent) {
  window_.failing = "show";
  menu_.handle("settings");
  EXPECT_EQ(journal_, (std::vector<std::string>{"show", "unminimize", "focus", "open-settings"}));
}

// The choices themselves never wait on the prepared window: EffectsById shows they do not touch it.
TEST_F(TrayMenuTest, OpeningPreparesTheWindowAndClosingKeepsItForTheHold) {
  const std::string hold = std::to_string(TrayMenu::PRESTART_HOLD_MS);
  menu_.opened();
  menu_.closed();
  menu_.handle("settings");
  EXPECT_EQ(journal_, (std::vector<std::string>{"prepare " + hold, "keep " + hold, "show",
                                                "unminimize", "focus", "open-settings"}));
}

TEST_F(TrayMenuTest, AWindowThatCannotBePreparedLeavesTheMenuWorking) {
  prestart_.failing = true;
  EXPECT_NO_THROW(menu_.opened());
  menu_.handle("cancel_panic");
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "prepare " + std::to_string(TrayMenu::PRESTART_HOLD_MS), "tray-cancel"}));
}

}  // namespace
}  // namespace orvalia::host
