#include "host/common/ViewBridge.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/async/VirtualLoop.h"
#include "core/controller/AppController.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/RecordingConsole.h"
#include "tests/fakes/host/FakeHostServices.h"

namespace orvalia::host {
namespace {

using nlohmann::json;

const std::string APP_PAGE = "orvalia://app/index.html";

bool isAppPage(const std::string& page) {
  return page == "orvalia://app" || page.rfind("orvalia://app/", 0) == 0;
}

// As the page writes it: JSON.stringify({id, name, args}).
std::string message(const json& id, const std::string& name, const json& args) {
  nlohmann::ordered_json m;
  m["id"] = id;
  m["name"] = name;
  m["args"] = args;
  return m.dump();
}

const json CAPTURE_ARGS = {{"key", "p"},      {"code", "KeyP"},    {"ctrlKey", true},
                           {"altKey", false}, {"shiftKey", false}, {"metaKey", false}};

TEST(BridgeValidationTest, AcceptsExactlyTheViewCommandsWithTheirArguments) {
  struct Case {
    std::string text;
    std::string origin;
    std::optional<std::int64_t> refusedId;  // set when refused with an answer
    std::string reason;                     // empty: accepted
  };
  json badType = CAPTURE_ARGS;
  badType["ctrlKey"] = "true";
  json missing = CAPTURE_ARGS;
  missing.erase("metaKey");
  json extra = CAPTURE_ARGS;
  extra["repeat"] = false;
  const Case cases[] = {
      {message(1, "ready", json::object()), APP_PAGE, {}, ""},
      {message(2, "register", {{"code", "KTRM204-7"}}), APP_PAGE, {}, ""},
      {message(3, "capture_key", CAPTURE_ARGS), "orvalia://app", {}, ""},
      {message(4, "verify_device", json::object()), APP_PAGE, {}, ""},
      {message(5, "token_get", json::object()), APP_PAGE, 5, "unknown command: token_get"},
      {message(6, "Ready", json::object()), APP_PAGE, 6, "unknown command"},
      {message(7, "register", json::object()), APP_PAGE, 7, "missing argument: code"},
      {message(8, "register", {{"code", 5}}), APP_PAGE, 8, "code must be a string"},
      {message(9, "set_shortcut", {{"accelerator", nullptr}}), APP_PAGE, 9, "must be a string"},
      {message(10, "capture_key", badType), APP_PAGE, 10, "ctrlKey must be a boolean"},
      {message(11, "capture_key", missing), APP_PAGE, 11, "missing argument: metaKey"},
      {message(12, "capture_key", extra), APP_PAGE, 12, "unexpected argument: repeat"},
      {message(13, "ready", {{"x", 1}}), APP_PAGE, 13, "unexpected argument: x"},
      {message(14, "ready", json::array()), APP_PAGE, 14, "args object"},
      {R"({"id":15,"name":"ready"})", APP_PAGE, 15, "args object"},
      {R"({"id":16,"args":{}})", APP_PAGE, 16, "command name"},
      {R"({"id":17,"name":"ready","args":{},"extra":1})", APP_PAGE, 17, "unexpected message"},
      {message(1.5, "ready", json::object()), APP_PAGE, {}, "integer id"},
      {message("1", "ready", json::object()), APP_PAGE, {}, "integer id"},
      {R"({"name":"ready","args":{}})", APP_PAGE, {}, "integer id"},
      {"[1]", APP_PAGE, {}, "not a JSON object"},
      {"{\"id\":1,", APP_PAGE, {}, "not JSON"},
      {message(18, "ready", json::object()), "https://evil.example/", {}, "outside the app"},
      {message(19, "ready", json::object()), "orvalia://app.evil/index.html", {}, "outside"},
      {message(20, "ready", json::object()), "", {}, "outside the app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.origin);
    auto verdict = validateBridgeMessage(c.text, c.origin, isAppPage);
    if (c.reason.empty()) {
      ASSERT_TRUE(std::holds_alternative<BridgeCall>(verdict));
      EXPECT_EQ(std::get<BridgeCall>(verdict).name, json::parse(c.text)["name"]);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(verdict));
    const auto& refusal = std::get<BridgeRefusal>(verdict);
    EXPECT_EQ(refusal.id, c.refusedId);
    EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << refusal.reason;
  }
}

TEST(BridgeValidationTest, MessagesAbove64KiBAreRefusedUnread) {
  auto sized = [](std::size_t size) {
    std::string text = message(7, "register", {{"code", ""}});
    std::string code(size - text.size(), 'A');
    return message(7, "register", {{"code", code}});
  };
  const std::string limit = sized(ViewBridge::MAX_MESSAGE_BYTES);
  ASSERT_EQ(limit.size(), ViewBridge::MAX_MESSAGE_BYTES);
  EXPECT_TRUE(
      std::holds_alternative<BridgeCall>(validateBridgeMessage(limit, APP_PAGE, isAppPage)));

  auto over = validateBridgeMessage(sized(ViewBridge::MAX_MESSAGE_BYTES + 1), APP_PAGE, isAppPage);
  ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(over));
  EXPECT_EQ(std::get<BridgeRefusal>(over).id, 7);
  EXPECT_NE(std::get<BridgeRefusal>(over).reason.find("64 KiB"), std::string::npos);
}

TEST(ScriptJsonTest, LineSeparatorsAndClosingTagsCannotBreakOutOfTheScript) {
  const std::pair<json, std::string> cases[] = {
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"</script><script>alert(1)</script>", R"("<\/script><script>alert(1)<\/script>")"},
      {"Pánico “enviado” …", "\"Pánico “enviado” …\""},
      {"quote \" and \\ and \n", R"("quote \" and \\ and \n")"},
      {json::array({nullptr, true, 3}), "[null,true,3]"},
  };
  for (const auto& [value, script] : cases) {
    EXPECT_EQ(scriptJson(value), script);
    EXPECT_EQ(json::parse(scriptJson(value)), value);  // still the same JSON value
  }
  // Text that is not UTF-8 is replaced rather than breaking the dump.
  EXPECT_EQ(scriptJson(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

// A reply or state script of the bridge, decoded.
struct Script {
  std::string kind;  // "reply" or "state"
  std::int64_t id = 0;
  bool ok = false;
  json value;
};

Script decode(const std::string& script) {
  static const std::regex reply(
      R"(^window\.__orvaliaBridge && window\.__orvaliaBridge\.reply\((\d+), (true|false), (.*)\)$)");
  static const std::regex state(
      R"(^window\.__orvaliaBridge && window\.__orvaliaBridge\.state\((.*)\)$)");
  std::smatch m;
  if (std::regex_match(script, m, reply)) {
    return {"reply", std::stoll(m[1]), m[2] == "true", json::parse(m[3].str())};
  }
  if (std::regex_match(script, m, state)) return {"state", 0, true, json::parse(m[1].str())};
  ADD_FAILURE() << "not a bridge script: " << script;
  return {};
}

class ViewBridgeTest : public ::testing::Test {
 protected:
  ViewBridgeTest()
      : platform_(loop_, console_),
        controller_(AppControllerDeps(platform_)),
        bridge_(controller_, page_, isAppPage) {}

  std::vector<Script> send(const std::string& text, const std::string& origin = APP_PAGE) {
    page_.scripts.clear();
    page_.send(text, origin);
    loop_.runUntilIdle();
    std::vector<Script> out;
    for (const auto& s : page_.scripts) out.push_back(decode(s));
    return out;
  }

  VirtualLoop loop_;
  RecordingConsole console_;
  FakePlatform platform_;
  FakePage page_;
  AppController controller_;
  ViewBridge bridge_;
};

TEST_F(ViewBridgeTest, ReadyPushesTheStateWithLabelsThenAnswersNull) {
  auto scripts = send(message(1, "ready", json::object()));
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].kind, "state");
  EXPECT_EQ(scripts[0].value["state"], json(controller_.state().toJson()));
  EXPECT_EQ(scripts[0].value["labels"]["modifiers"], "Ctrl, Alt, Shift o Win");
  EXPECT_EQ(scripts[0].value["labels"]["defaultShortcut"], "Control + Alt + P");
  EXPECT_FALSE(scripts[0].value["labels"]["locationHelp"].get<std::string>().empty());
  EXPECT_EQ(scripts[0].value["labels"]["allowedKeys"],
            "una letra, un número (también del teclado numérico) o F1–F24");
  EXPECT_EQ(scripts[0].value["shortcutDisplay"], "Control + Alt + P");
  EXPECT_EQ(scripts[1].kind, "reply");
  EXPECT_EQ(scripts[1].id, 1);
  EXPECT_TRUE(scripts[1].ok);
  EXPECT_TRUE(scripts[1].value.is_null());
}

TEST_F(ViewBridgeTest, EveryControllerChangeIsPushedAndAReloadedPageGetsTheCurrentState) {
  auto scripts = send(message(1, "open_settings", json::object()));
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].kind, "state");
  EXPECT_EQ(scripts[0].value["state"]["view"], "settings");
  EXPECT_EQ(scripts[1].kind, "reply");

  auto reloaded = send(message(1, "ready", json::object()));
  ASSERT_FALSE(reloaded.empty());
  EXPECT_EQ(reloaded[0].value["state"]["view"], "settings");
}

TEST_F(ViewBridgeTest, ThePageIsCalledReadyOnlyOnceItHasItsState) {
  send(message(1, "open_settings", json::object()));
  EXPECT_FALSE(page_.scriptsAtReady) << "only \"ready\" makes the page presentable";

  auto scripts = send(message(2, "ready", json::object()));
  ASSERT_TRUE(page_.scriptsAtReady);
  ASSERT_EQ(*page_.scriptsAtReady, 1u);
  EXPECT_EQ(scripts[0].kind, "state");
}

TEST_F(ViewBridgeTest, AnswersForAPageThatWentAwayAreNotGivenToTheNextOne) {
  // The page asks, then is replaced (reload, web view rebuilt) before the answer comes: the new
  // page numbers its calls from 1 again and must not take the old answer for its own.
  page_.scripts.clear();
  page_.send(message(1, "verify_device", json::object()), APP_PAGE);
  page_.page = 2;
  loop_.runUntilIdle();
  for (const auto& script : page_.scripts) EXPECT_NE(decode(script).kind, "reply") << script;

  auto scripts = send(message(1, "close_settings", json::object()));
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back().kind, "reply");
  EXPECT_EQ(scripts.back().id, 1);
}

TEST_F(ViewBridgeTest, RefusedMessagesRunNothing) {
  const std::vector<std::string> refused = {
      message(3, "register", {{"code", 5}}),
      message(4, "register", {{"code", "KTRM204-7"}, {"extra", true}}),
      message(5, "open_settings", {{"view", "settings"}}),
      message(6, "token_clear", json::object()),
  };
  platform_.calls.clear();  // what the controller's construction did
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    auto scripts = send(text);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].kind, "reply");
    EXPECT_EQ(scripts[0].id, json::parse(text)["id"]);
    EXPECT_FALSE(scripts[0].ok);
    EXPECT_TRUE(scripts[0].value.is_string());
  }
  EXPECT_TRUE(platform_.calls.empty());
  EXPECT_EQ(controller_.state().view, "main");

  // A page outside the app gets no answer at all, so nothing of ours runs in it.
  EXPECT_TRUE(send(message(7, "open_settings", json::object()), "https://evil.example/").empty());
  EXPECT_EQ(controller_.state().view, "main");
}

TEST_F(ViewBridgeTest, RegisterAndSetShortcutResolveWithNullOrTheUserText) {
  auto empty = send(message(1, "register", {{"code", "   "}}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].ok);  // resolved, not rejected: the view shows the text
  EXPECT_EQ(empty[0].value, "Ingresa el código de registro.");
  EXPECT_FALSE(platform_.called("fetch"));

  auto offline = send(message(2, "register", {{"code", "KTRM204-7"}}));
  ASSERT_FALSE(offline.empty());
  EXPECT_TRUE(offline.back().ok);
  EXPECT_TRUE(offline.back().value.is_string());
  EXPECT_TRUE(platform_.called("fetch"));

  auto invalid = send(message(3, "set_shortcut", {{"accelerator", "Ctrl+P"}}));
  ASSERT_FALSE(invalid.empty());
  EXPECT_TRUE(invalid.back().ok);
  EXPECT_NE(invalid.back().value.get<std::string>().find("Ctrl, Alt, Shift o Win"),
            std::string::npos);

  auto fine = send(message(4, "set_shortcut", {{"accelerator", "Control+Alt+K"}}));
  ASSERT_FALSE(fine.empty());
  EXPECT_TRUE(fine.back().ok);
  EXPECT_TRUE(fine.back().value.is_null());
  EXPECT_EQ(controller_.state().shortcut, "Control+Alt+K");
}

TEST_F(ViewBridgeTest, CaptureKeyAnswersTheShortcutModelsAcceleratorOrHint) {
  auto chord = send(message(1, "capture_key", CAPTURE_ARGS));
  ASSERT_EQ(chord.size(), 1u);
  EXPECT_EQ(chord[0].value, (json{{"accelerator", "Control+P"}, {"hint", nullptr}}));

  json bare = CAPTURE_ARGS;
  bare["ctrlKey"] = false;
  auto hint = send(message(2, "capture_key", bare));
  ASSERT_EQ(hint.size(), 1u);
  EXPECT_EQ(hint[0].value,
            (json{{"accelerator", nullptr},
                  {"hint", "Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla."}}));
}

TEST_F(ViewBridgeTest, CancelAndSelfTestAnswerTheirRecords) {
  auto cancel = send(message(1, "cancel_panic", json::object()));
  ASSERT_FALSE(cancel.empty());
  EXPECT_TRUE(cancel.back().ok);
  EXPECT_TRUE(cancel.back().value.contains("kind"));

  auto lines = send(message(2, "verify_device", json::object()));
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back().value.is_array());
  EXPECT_EQ(lines.back().value.size(), 7u);
  for (const auto& line : lines.back().value) {
    EXPECT_TRUE(line.contains("id") && line.contains("label") && line.contains("status") &&
                line.contains("detail"));
  }

  auto location = send(message(3, "test_location", json::object()));
  ASSERT_FALSE(location.empty());
  EXPECT_EQ(location.back().value["id"], "ubicacion");
}

}  // namespace
}  // namespace orvalia::host
