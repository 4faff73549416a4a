#include "host/common/PageScript.h"

#include <gtest/gtest.h>

namespace orvalia::host {
namespace {

using nlohmann::json;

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

TEST(PageScriptTest, AHostMessageBecomesOneGuardedReceiveCallWithTheSameJson) {
  const std::string prefix = "window.__orvaliaBridge && window.__orvaliaBridge.receive(";
  const std::string state = R"({"kind":"state","payload":{"state":{"nombre":"Equipo </script> )"
                            "\xE2\x80\xA8 ñ\"}}}";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"reply","id":7,"ok":true,"value":null})",
       R"({"kind":"reply","id":7,"ok":true,"value":null})"},
      {state, R"({"kind":"state","payload":{"state":{"nombre":"Equipo <\/script> \u2028 ñ"}}})"},
      // Spacing is the writer's; the call holds the value written again.
      {" {\"kind\" : \"reply\", \"id\": 1, \"ok\": false, \"value\": \"x\"}\n",
       R"({"kind":"reply","id":1,"ok":false,"value":"x"})"},
  };
  for (const auto& [message, argument] : cases) {
    SCOPED_TRACE(message);
    const auto script = pageMessageScript(message);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, prefix + argument + ")");
    EXPECT_EQ(json::parse(argument), json::parse(message));
  }
}

TEST(PageScriptTest, AnythingButAJsonObjectGivesNoScript) {
  const std::string refused[] = {
      "",
      "alert(1)",
      "{}); alert(1); ({",
      R"({"kind":"reply"}); alert(1)",
      R"({"kind":"reply")",
      "[1]",
      "\"text\"",
      "null",
  };
  for (const auto& message : refused) {
    EXPECT_EQ(pageMessageScript(message), std::nullopt) << message;
  }
}

}  // namespace
}  // namespace orvalia::host
