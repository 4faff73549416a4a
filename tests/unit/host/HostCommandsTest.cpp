#include "host/common/HostCommands.h"

#include <gtest/gtest.h>

#include "core/async/VirtualLoop.h"
#include "tests/fakes/RepeatedText.h"
#include "tests/unit/host/FakeSecretStore.h"

namespace orvalia::host {
namespace {

using nlohmann::json;

const std::string KEY = "com.redorvalia.desktop/device-token";
const std::string TOO_LONG =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
using test::GRINNING;
using test::repeat;

class HostCommandsTest : public ::testing::Test {
 protected:
  // Runs one command to completion: its value, or the rejection text as a thrown HostError.
  json call(const std::string& name, json args = json::object()) {
    auto task = commands_.invoke(name, std::move(args));
    loop_.runUntilIdle();
    return task.get();
  }
  std::string rejection(const std::string& name, json args = json::object()) {
    try {
      call(name, std::move(args));
    } catch (const HostError& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " was not rejected";
    return {};
  }

  VirtualLoop loop_;
  FakeSecretStore store_;
  TokenVault vault_{store_};
  std::vector<std::string> arguments_{"/usr/bin/red-orvalia"};
  HostCommands commands_{vault_, [this] { return arguments_; }};
};

TEST_F(HostCommandsTest, RoundTripWithTheFixedIdentity) {
  EXPECT_EQ(call("token_get"), nullptr);
  EXPECT_EQ(call("token_set", {{"token", "abc.def.ghi"}}), nullptr);
  EXPECT_EQ(store_.items.at(KEY), "abc.def.ghi");
  EXPECT_EQ(store_.lastLabel, "RED Orvalia device token");
  EXPECT_EQ(call("token_get"), "abc.def.ghi");
  EXPECT_EQ(call("token_set", {{"token", "second"}}), nullptr);
  EXPECT_EQ(call("token_get"), "second");
  EXPECT_EQ(call("token_clear"), nullptr);
  EXPECT_EQ(call("token_get"), nullptr);
  EXPECT_EQ(call("token_clear"), nullptr);  // nothing stored: still a success
}

TEST_F(HostCommandsTest, EmptyTokenIsStoredAndReadBackAsEmptyNotNull) {
  call("token_set", {{"token", ""}});
  const json token = call("token_get");
  ASSERT_TRUE(token.is_string());
  EXPECT_EQ(token, "");
}

TEST_F(HostCommandsTest, AstralCharactersRoundTripAndCountTwice) {
  const std::string astral = "tok-" + GRINNING + "-\xE2\x82\xAC";  // U+20AC is one unit
  call("token_set", {{"token", astral}});
  EXPECT_EQ(call("token_get"), astral);

  EXPECT_EQ(call("token_set", {{"token", repeat(GRINNING, 640)}}), nullptr);  // 1280 units
  EXPECT_EQ(rejection("token_set", {{"token", repeat(GRINNING, 640) + "a"}}), TOO_LONG);
}

TEST_F(HostCommandsTest, TokenLengthLimitKeepsTheStoredToken) {
  call("token_set", {{"token", "kept"}});
  const std::string limit(1280, 'a');
  EXPECT_EQ(call("token_set", {{"token", limit}}), nullptr);
  EXPECT_EQ(call("token_get"), limit);
  const int writes = store_.writes;
  EXPECT_EQ(rejection("token_set", {{"token", std::string(1281, 'a')}}), TOO_LONG);
  EXPECT_EQ(store_.writes, writes);
  EXPECT_EQ(call("token_get"), limit);
}

TEST_F(HostCommandsTest, BadArgumentsAreRejectedAndTheStoreIsUntouched) {
  call("token_set", {{"token", "kept"}});
  const int writes = store_.writes;
  const json bad[] = {json::object(),   {{"token", 42}},    {{"token", nullptr}},
                      {{"Token", "x"}}, json::array({"x"}), "x"};
  for (const auto& args : bad) {
    EXPECT_FALSE(rejection("token_set", args).empty()) << args.dump();
  }
  EXPECT_EQ(store_.writes, writes);
  EXPECT_EQ(store_.items.at(KEY), "kept");
}

TEST_F(HostCommandsTest, UnknownCommandsAreRejected) {
  for (const char* name : {"token_delete", "Token_get", "", "ready"}) {
    EXPECT_FALSE(rejection(name).empty()) << name;
  }
}

TEST_F(HostCommandsTest, StoreFailuresBecomeRejections) {
  store_.failure = "Couldn't access platform secure storage: locked";
  for (const char* name : {"token_get", "token_clear"}) {
    EXPECT_EQ(rejection(name), *store_.failure) << name;
  }
  EXPECT_EQ(rejection("token_set", {{"token", "x"}}), *store_.failure);
}

TEST_F(HostCommandsTest, LaunchedHiddenReadsTheArgumentsAtCallTime) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const Case cases[] = {
      {{"/usr/bin/red-orvalia"}, false},
      {{"/usr/bin/red-orvalia", "--hidden"}, true},
      {{"/usr/bin/red-orvalia", "--verbose", "--hidden", "x"}, true},
      {{"/usr/bin/red-orvalia", "--Hidden"}, false},
      {{"/usr/bin/red-orvalia", "--hidden=1"}, false},
      {{"/usr/bin/red-orvalia", "-hidden"}, false},
      {{"/usr/bin/red-orvalia", " --hidden"}, false},
  };
  for (const auto& c : cases) {
    arguments_ = c.arguments;
    EXPECT_EQ(call("launched_hidden"), c.hidden) << ::testing::PrintToString(c.arguments);
  }
}

TEST(TokenVaultTest, Utf16Units) {
  EXPECT_EQ(TokenVault::utf16Units(""), 0u);
  EXPECT_EQ(TokenVault::utf16Units("abc"), 3u);
  EXPECT_EQ(TokenVault::utf16Units("\xC3\xA1"), 1u);      // á
  EXPECT_EQ(TokenVault::utf16Units("\xE2\x82\xAC"), 1u);  // €
  EXPECT_EQ(TokenVault::utf16Units(GRINNING), 2u);        // surrogate pair
  EXPECT_EQ(TokenVault::utf16Units("a" + GRINNING + "b"), 4u);
}

TEST(TokenVaultTest, IdentityAndLimitOrder) {
  EXPECT_EQ(TokenVault::targetName(), "device-token.com.redorvalia.desktop");
  EXPECT_NO_THROW(TokenVault::checkLimits(TokenVault::record()));

  auto failure = [](TokenVault::Record record) -> std::string {
    try {
      TokenVault::checkLimits(record);
    } catch (const HostError& e) {
      return e.what();
    }
    return "";
  };
  auto record = TokenVault::record();
  record.comment = std::string(257, 'c');
  EXPECT_EQ(failure(record), "Attribute 'comment' is longer than platform limit of 256 chars");
  record.targetAlias = std::string(257, 'a');
  EXPECT_EQ(failure(record), "Attribute 'target alias' is longer than platform limit of 256 chars");
  record.target = "";
  EXPECT_EQ(failure(record), "Attribute target is invalid: cannot be empty");
  record.user = std::string(514, 'u');  // the first check wins
  EXPECT_EQ(failure(record), "Attribute 'user' is longer than platform limit of 513 chars");
}

}  // namespace
}  // namespace orvalia::host
