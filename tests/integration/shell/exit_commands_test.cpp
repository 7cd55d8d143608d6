// The commands that the end of the program still runs when they wait behind another one: what
// they change stays on this computer, so they work after "Quit" has abandoned every request.
// A program of its own, since abandoning requests is for good in a process.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/abandon.hpp"
#include "shell/dispatcher.hpp"
#include "support/config_dir.hpp"
#include "support/test_state.hpp"

namespace vq::shell {
namespace {

class ExitCommands : public test::ConfigDirTest {};

TEST_F(ExitCommands, OnlyLocalChangesOfSettingsAndSignInRunAndNeedNoNetwork) {
  struct Case {
    const char* name;
    const char* args;  // for the kept ones, which run here
    bool kept;
  };
  const Case cases[] = {
      {"set_language", R"({"language":"de"})", true},
      {"set_hold_mode", R"({"enabled":true})", true},
      {"set_auto_punctuation", R"({"enabled":false})", true},
      {"set_api_key", R"({"key":"gsk_exit"})", true},
      {"logout", "{}", true},
      // A dictation is dropped at the end, never typed; the others wait on the network, move
      // the hotkey's grab or only answer the page, which is going away.
      {"toggle_dictation", "{}", false},
      {"login", "{}", false},
      {"verify_token", "{}", false},
      {"refresh_auth_status", "{}", false},
      {"set_hotkey", "{}", false},
      {"get_dictation_status", "{}", false},
      {"get_api_key_status", "{}", false},
      {"get_hotkey_config", "{}", false},
      {"get_settings", "{}", false},
      {"get_word_count", "{}", false},
      {"get_audio_devices", "{}", false},
      {"get_auth_status", "{}", false},
      {"Logout", "{}", false},
  };
  ASSERT_TRUE(secrets_->store("auth_token", "vq_exitToken"));
  auto t = test::make_test_state(
      test::StateSetup{.auth = {std::string("vq_exitToken"), std::string("a@b.c"), "https://backend.invalid"}});
  http::abandon_requests();

  for (const auto& c : cases) {
    EXPECT_EQ(runs_at_exit(c.name), c.kept) << c.name;
    if (!c.kept) continue;
    auto answer = invoke_handler({c.name, json::Json::parse(c.args)}, t.state, nullptr);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, "null") << c.name << ": " << (*answer ? "" : answer->error());
  }
  EXPECT_EQ(file_text(), R"({
  "auto_punctuation": false,
  "hold_mode": true,
  "language": "de"
})");
  EXPECT_EQ(secrets_->contents(), (std::map<std::string, std::string, std::less<>>{{"api_key", "gsk_exit"}}));
  EXPECT_TRUE(t.state->engine.lock()->has_value());
  EXPECT_FALSE(t.state->auth.lock()->auth_token.has_value());
}

}  // namespace
}  // namespace vq::shell
