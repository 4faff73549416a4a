#include "host/common/ViewBridge.h"

#include <gtest/gtest.h>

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

// A host message of the bridge, decoded: exactly {"kind":"reply","id","ok","value"} or
// {"kind":"state","payload"}, whatever the web view.
struct HostMessage {
  std::string kind;
  std::int64_t id = 0;
  bool ok = false;
  json value;
};

HostMessage decode(const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  const auto kind = m.is_object() ? m.find("kind") : m.end();
  if (kind != m.end() && *kind == "reply" && m.size() == 4 && m.contains("id") &&
      m.at("id").is_number_integer() && m.contains("ok") && m.at("ok").is_boolean() &&
      m.contains("value")) {
    return {"reply", m.at("id").get<std::int64_t>(), m.at("ok").get<bool>(), m.at("value")};
  }
  if (kind != m.end() && *kind == "state" && m.size() == 2 && m.contains("payload") &&
      m.at("payload").is_object()) {
    return {"state", 0, true, m.at("payload")};
  }
  ADD_FAILURE() << "not a bridge message: " << text;
  return {};
}

class ViewBridgeTest : public ::testing::Test {
 protected:
  ViewBridgeTest()
      : platform_(loop_, console_),
        controller_(AppControllerDeps(platform_)),
        bridge_(controller_, page_, isAppPage) {}

  std::vector<HostMessage> send(const std::string& text, const std::string& origin = APP_PAGE) {
    page_.messages.clear();
    page_.send(text, origin);
    loop_.runUntilIdle();
    std::vector<HostMessage> out;
    for (const auto& m : page_.messages) out.push_back(decode(m));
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
  auto posted = send(message(1, "ready", json::object()));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].kind, "state");
  EXPECT_EQ(posted[0].value["state"], json(controller_.state().toJson()));
  EXPECT_EQ(posted[0].value["labels"]["modifiers"], "Ctrl, Alt, Shift o Win");
  EXPECT_EQ(posted[0].value["labels"]["defaultShortcut"], "Control + Alt + P");
  EXPECT_FALSE(posted[0].value["labels"]["locationHelp"].get<std::string>().empty());
  EXPECT_EQ(posted[0].value["labels"]["allowedKeys"],
            "una letra, un número (también del teclado numérico) o F1–F24");
  EXPECT_EQ(posted[0].value["shortcutDisplay"], "Control + Alt + P");
  EXPECT_EQ(posted[1].kind, "reply");
  EXPECT_EQ(posted[1].id, 1);
  EXPECT_TRUE(posted[1].ok);
  EXPECT_TRUE(posted[1].value.is_null());
}

TEST_F(ViewBridgeTest, EveryControllerChangeIsPushedAndAReloadedPageGetsTheCurrentState) {
  auto posted = send(message(1, "open_settings", json::object()));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].kind, "state");
  EXPECT_EQ(posted[0].value["state"]["view"], "settings");
  EXPECT_EQ(posted[1].kind, "reply");

  auto reloaded = send(message(1, "ready", json::object()));
  ASSERT_FALSE(reloaded.empty());
  EXPECT_EQ(reloaded[0].value["state"]["view"], "settings");
}

TEST_F(ViewBridgeTest, ThePageIsCalledReadyOnlyOnceItHasItsState) {
  send(message(1, "open_settings", json::object()));
  EXPECT_FALSE(page_.messagesAtReady) << "only \"ready\" makes the page presentable";

  auto posted = send(message(2, "ready", json::object()));
  ASSERT_TRUE(page_.messagesAtReady);
  ASSERT_EQ(*page_.messagesAtReady, 1u);
  EXPECT_EQ(posted[0].kind, "state");
}

TEST_F(ViewBridgeTest, AnswersForAPageThatWentAwayAreNotGivenToTheNextOne) {
  // The page asks, then is replaced (reload, web view rebuilt) before the answer comes: the new
  // page numbers its calls from 1 again and must not take the old answer for its own.
  page_.messages.clear();
  page_.send(message(1, "verify_device", json::object()), APP_PAGE);
  page_.page = 2;
  loop_.runUntilIdle();
  for (const auto& posted : page_.messages) EXPECT_NE(decode(posted).kind, "reply") << posted;

  auto posted = send(message(1, "close_settings", json::object()));
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().kind, "reply");
  EXPECT_EQ(posted.back().id, 1);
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
    auto posted = send(text);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, "reply");
    EXPECT_EQ(posted[0].id, json::parse(text)["id"]);
    EXPECT_FALSE(posted[0].ok);
    EXPECT_TRUE(posted[0].value.is_string());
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

// The page's state can carry texts from outside (the subscriber's name as the service sent it).
TEST(ViewBridgeMessageTest, TextThatIsNotUtf8ReachesThePageReplacedInAJsonMessage) {
  VirtualLoop loop;
  RecordingConsole console;
  FakePlatform platform(loop, console);
  platform.memorySettings.nombre = std::string("Ana \xff P\xC3\xA9rez");
  AppController controller{AppControllerDeps(platform)};
  FakePage page;
  ViewBridge bridge(controller, page, isAppPage);
  page.send(message(1, "ready", json::object()), APP_PAGE);
  loop.runUntilIdle();
  ASSERT_EQ(page.messages.size(), 2u);
  const HostMessage state = decode(page.messages[0]);
  EXPECT_EQ(state.value["state"]["nombre"], "Ana \xEF\xBF\xBD P\xC3\xA9rez");
  EXPECT_EQ(decode(page.messages[1]).kind, "reply");
}

}  // namespace
}  // namespace orvalia::host
