#include "host/windows/BridgeWebMessage.h"

#include <gtest/gtest.h>

#include "host/common/ViewBridge.h"

namespace orvalia::host {
namespace {

using nlohmann::json;

const std::string REPLY = "window.__orvaliaBridge && window.__orvaliaBridge.reply(";
const std::string STATE = "window.__orvaliaBridge && window.__orvaliaBridge.state(";

TEST(BridgeWebMessageTest, CarriesTheBridgesScriptsAsWebMessages) {
  // Texts the script encoding escapes must arrive as they were.
  nlohmann::ordered_json payload;
  payload["nombre"] = "Equipo </script> \xE2\x80\xA8 ñ";
  struct Case {
    std::string script;
    json message;
  };
  const Case cases[] = {
      {STATE + scriptJson(payload) + ")", {{"kind", "state"}, {"payload", payload}}},
      {REPLY + "7, true, null)", {{"kind", "reply"}, {"id", 7}, {"ok", true}, {"value", nullptr}}},
      {REPLY + "-3, false, " + scriptJson("register failed: </b>") + ")",
       {{"kind", "reply"}, {"id", -3}, {"ok", false}, {"value", "register failed: </b>"}}},
      {REPLY + "12, true, " + scriptJson(payload) + ")",
       {{"kind", "reply"}, {"id", 12}, {"ok", true}, {"value", payload}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto message = bridgeWebMessage(c.script);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(json::parse(*message), c.message);
  }
}

TEST(BridgeWebMessageTest, AnyOtherScriptGivesNoMessage) {
  const std::string scripts[] = {
      "alert(1)",
      REPLY + "7, true, null",      // not closed
      REPLY + "x, true, null)",     // no id
      REPLY + "7, maybe, null)",    // no outcome
      REPLY + "7, true, {\"a\":)",  // not JSON
      STATE + ")",                  // no payload
      STATE + "{}); alert(1)",      // more than the call
      "window.__orvaliaBridge.state({})",
  };
  for (const auto& script : scripts) EXPECT_EQ(bridgeWebMessage(script), std::nullopt) << script;
}

}  // namespace
}  // namespace orvalia::host
