// The window's commands through the dispatcher, over a state of fakes.
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/config_dir.hpp"
#include "support/recording_events.hpp"
#include "support/test_state.hpp"

namespace vq::shell {
namespace {

using Answer = std::optional<std::expected<std::string, std::string>>;

// A parse failure is recorded as a test failure, and the call still runs with an empty object.
json::Json args_of(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Json::object();
}

std::string ok(std::string json) { return "ok " + json; }
std::string err(std::string text) { return "error " + text; }

// Maps the three outcomes: nullopt gives "not handled", success gives "ok " plus the JSON text,
// failure gives "error " plus the message.
std::string show(const Answer& answer) {
  if (!answer) return "not handled";
  return *answer ? ok(**answer) : err(answer->error());
}

// Each test gets a fresh fake state from make_test_state, and events_ records what the handlers
// emit.
class Dispatcher : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    t_ = test::make_test_state();
  }

  // Runs the whole handler, decoding and body, against this test's state and event recorder.
  std::string call(std::string name, std::string_view args = "{}") {
    return show(invoke_handler({std::move(name), args_of(args)}, t_.state, events_));
  }

  // Runs only the argument decoding; any success is shown as ok("null"), so it compares directly
  // with call's answers for bodies that return null.
  static std::string decode(std::string name, std::string_view args) {
    auto decoded = decode_command_args({std::move(name), args_of(args)});
    if (!decoded) return "not handled";
    return *decoded ? ok("null") : err(decoded->error());
  }

  test::TestState t_;
  std::shared_ptr<test::RecordingEvents> events_ = std::make_shared<test::RecordingEvents>();
};

// Matching is exact: changed case, camel case, surrounding blanks, hyphens, plugin-style names and
// a plural all miss the table.
TEST_F(Dispatcher, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Login", "LOGIN", "get_Settings", "getSettings", "", " login", "login ", "toggle-dictation",
                           "plugin:event|listen", "plugin:shell|open", "set_hotkeys"}) {
    EXPECT_EQ(call(name), "not handled") << name;
  }
}

TEST_F(Dispatcher, ArgumentErrorsHaveTheFrameworkTexts) {
  struct Case {
    std::string command, args, answer;
  };
  // The expected texts are verbatim; a hotkey config is read either as an object with named fields
  // or as a four-element array.
  const std::vector<Case> cases = {
      {"set_language", "{}",
       err("invalid args `language` for command `set_language`: command set_language missing required key language")},
      {"set_language", R"({"Language":"de"})",
       err("invalid args `language` for command `set_language`: command set_language missing required key language")},
      {"set_language", R"({"language":7})",
       err("invalid args `language` for command `set_language`: invalid type: integer `7`, expected a string")},
      {"set_hold_mode", R"({"enabled":"true"})",
       err("invalid args `enabled` for command `set_hold_mode`: invalid type: string \"true\", expected a boolean")},
      {"set_hold_mode", R"({"enabled":null})",
       err("invalid args `enabled` for command `set_hold_mode`: invalid type: null, expected a boolean")},
      {"set_auto_punctuation", R"({"enabled":1})",
       err("invalid args `enabled` for command `set_auto_punctuation`: invalid type: integer `1`, expected a boolean")},
      {"set_auto_punctuation", "{}",
       err("invalid args `enabled` for command `set_auto_punctuation`: command set_auto_punctuation missing required "
           "key enabled")},
      {"set_api_key", R"({"key":["a"]})",
       err("invalid args `key` for command `set_api_key`: invalid type: sequence, expected a string")},
      {"login", R"({"mail":"a@b.c"})",
       err("invalid args `email` for command `login`: command login missing required key email")},
      {"verify_token", R"({"token":1.5})",
       err("invalid args `token` for command `verify_token`: invalid type: floating point `1.5`, expected a string")},
      {"set_hotkey", "{}",
       err("invalid args `config` for command `set_hotkey`: command set_hotkey missing required key config")},
      {"set_hotkey", R"({"config":{"key":"F5","ctrl":true,"shift":true}})",
       err("invalid args `config` for command `set_hotkey`: missing field `alt`")},
      {"set_hotkey", R"({"config":{"key":5,"ctrl":"x","shift":true,"alt":true}})",
       err("invalid args `config` for command `set_hotkey`: invalid type: string \"x\", expected a boolean")},
      {"set_hotkey", R"({"config":"Ctrl+Shift+Space"})",
       err("invalid args `config` for command `set_hotkey`: invalid type: string \"Ctrl+Shift+Space\", expected struct "
           "HotkeyConfig")},
      {"set_hotkey", R"({"config":["F5",true,false]})",
       err("invalid args `config` for command `set_hotkey`: invalid length 3, expected struct HotkeyConfig with 4 "
           "elements")},
  };
  // Both the full call and decoding alone must give the same text for every bad argument set.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    // Reading the arguments alone refuses them with the same text.
    EXPECT_EQ(decode(c.command, c.args), c.answer) << c.command << " " << c.args;
  }

  // None of the bodies ran.
  EXPECT_EQ(call("get_settings"), ok(R"({"language":"en","hold_mode":false,"auto_punctuation":true})"));
  // The settings and hotkey still show the defaults, so no body changed memory.
  EXPECT_EQ(call("get_hotkey_config"), ok(R"({"key":"Space","ctrl":true,"shift":true,"alt":false})"));
  EXPECT_EQ(call("get_api_key_status"), ok("false"));
  // An empty optional means config.json does not exist, so nothing was written to disk.
  EXPECT_FALSE(file_text().has_value()) << "config.json was written";
}

// Decoding ignores unknown keys such as "other" and accepts the language "xx"; that code is
// refused only by the body, as the writers' test shows.
TEST_F(Dispatcher, DecodingAloneAcceptsGoodArgumentsWithoutRunningTheBody) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"toggle_dictation", "{}"},
      {"get_audio_devices", "{}"},
      {"set_language", R"({"language":"xx"})"},
      {"set_hold_mode", R"({"enabled":true,"other":1})"},
      {"set_hotkey", R"({"config":["F5",true,false,true]})"},
      {"verify_token", R"({"token":""})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(decode(name, args), ok("null")) << name;
  EXPECT_EQ(decode("set_hotkeys", "{}"), "not handled");
  // After decoding alone, state and file are unchanged.
  EXPECT_EQ(call("get_dictation_status"), ok("false"));
  EXPECT_EQ(call("get_settings"), ok(R"({"language":"en","hold_mode":false,"auto_punctuation":true})"));
  EXPECT_FALSE(file_text().has_value()) << "config.json was written";
}

// The answers list fields in the structs' order (language, hold_mode, auto_punctuation), not
// sorted as in config.json.
TEST_F(Dispatcher, SmallBodiesAnswerTheStateInFieldOrder) {
  EXPECT_EQ(call("get_dictation_status"), ok("false"));
  // Writing through the locked guard changes the shared state that the next call reads.
  t_.state->recording.lock()->dictation_active = true;
  EXPECT_EQ(call("get_dictation_status"), ok("true"));

  *t_.state->settings.lock() = settings::Settings{"de", true, false};
  EXPECT_EQ(call("get_settings"), ok(R"({"language":"de","hold_mode":true,"auto_punctuation":false})"));

  *t_.state->hotkey_config.lock() = hotkey::HotkeyConfig{"K", true, false, true};
  EXPECT_EQ(call("get_hotkey_config"), ok(R"({"key":"K","ctrl":true,"shift":false,"alt":true})"));
}

// The refused "xx" leaves "fr" in place; config.json lists its keys sorted, with two-space
// indentation.
TEST_F(Dispatcher, SettingWritersChangeMemoryThenTheFile) {
  EXPECT_EQ(call("set_hold_mode", R"({"enabled":true})"), ok("null"));
  EXPECT_EQ(call("set_auto_punctuation", R"({"enabled":false})"), ok("null"));
  EXPECT_EQ(call("set_language", R"({"language":"fr"})"), ok("null"));
  EXPECT_EQ(call("set_language", R"({"language":"xx"})"), err("Unsupported language code: xx"));
  EXPECT_EQ(call("get_settings"), ok(R"({"language":"fr","hold_mode":true,"auto_punctuation":false})"));
  EXPECT_EQ(file_text(), R"({
  "auto_punctuation": false,
  "hold_mode": true,
  "language": "fr"
})");
}

// Replacing the config folder with a regular file makes creating it fail, yet the answer is an
// error while memory already holds hold_mode true.
TEST_F(Dispatcher, FailedStoreKeepsTheNewValueInMemory) {
  // A file where the config folder should be: config.json cannot be written.
  std::filesystem::create_directories(path().parent_path().parent_path());
  std::ofstream(path().parent_path()) << "not a folder";
  const auto answer = call("set_hold_mode", R"({"enabled":true})");
  EXPECT_TRUE(answer.starts_with("error Failed to create config dir: ")) << answer;
  EXPECT_EQ(call("get_settings"), ok(R"({"language":"en","hold_mode":true,"auto_punctuation":true})"));
}

// A key of only blanks is refused, while " gsk_test " is stored with its blanks, so blanks count
// only for the emptiness check.
TEST_F(Dispatcher, ApiKeyStatusFollowsSetApiKey) {
  EXPECT_EQ(call("get_api_key_status"), ok("false"));
  EXPECT_EQ(call("set_api_key", R"({"key":"   "})"), err("API key is empty"));
  EXPECT_EQ(call("get_api_key_status"), ok("false"));
  EXPECT_EQ(call("set_api_key", R"({"key":" gsk_test "})"), ok("null"));
  EXPECT_EQ(call("get_api_key_status"), ok("true"));
  // secrets_ is the fixture's fake secret store, which holds what set_api_key stored.
  EXPECT_EQ(secrets_->contents().at("api_key"), " gsk_test ");
}

// Signed out, the status answers null email and token, and logout still succeeds.
TEST_F(Dispatcher, AccountCommandsWhileSignedOut) {
  const std::string signed_out = ok(R"({"logged_in":false,"email":null,"auth_token":null})");
  EXPECT_EQ(call("get_auth_status"), signed_out);
  EXPECT_EQ(call("refresh_auth_status"), signed_out);
  EXPECT_EQ(call("logout"), ok("null"));
  // No backend can be reached: the requests fail with their own texts.
  t_.state->auth.lock()->backend_url = "http://127.0.0.1:9";
  const auto login = call("login", R"({"email":"a@b.c"})");
  EXPECT_TRUE(login.starts_with("error Login request failed: ")) << login;
  const auto verify = call("verify_token", R"({"token":"123456"})");
  EXPECT_TRUE(verify.starts_with("error Verify request failed: ")) << verify;
  EXPECT_EQ(call("get_auth_status"), signed_out);
}

// The answer carries the stored count and month, here 41 and the current month.
TEST_F(Dispatcher, WordCountAnswersCountAndMonth) {
  t_.state->word_counter.lock()->count = 41;
  t_.state->word_counter.lock()->month = dictation::current_month();
  EXPECT_EQ(call("get_word_count"), ok(R"({"count":41,"month":")" + dictation::current_month() + "\"}"));
}

// PULSE_SERVER names a missing socket, so no sound server is reached; the command runs without any
// state or events and answers an empty list, not an error.
TEST_F(Dispatcher, AudioDevicesWithoutASoundServerIsAnEmptyList) {
  vq::test::SavedEnv saved("PULSE_SERVER");
  ::setenv("PULSE_SERVER", (root_ / "no-such-socket").c_str(), 1);
  EXPECT_EQ(show(invoke_handler({"get_audio_devices", json::Json::object()}, nullptr, nullptr)), ok("[]"));
}

// The page's appHandle is ignored whether it is a string or null; the first toggle starts
// dictation and the second stops it.
TEST_F(Dispatcher, ToggleDictationIgnoresAPageAppHandle) {
  EXPECT_EQ(call("toggle_dictation", R"({"appHandle":"forged"})"), ok("true"));
  EXPECT_EQ(call("get_dictation_status"), ok("true"));
  const auto stop = call("toggle_dictation", R"({"appHandle":null})");
  EXPECT_EQ(stop, ok("false"));
  // The empty recording is reported through the framework's handle.
  EXPECT_EQ(
      events_->emitted(),
      (std::vector<std::string>{"dictation-error \"No speech detected. Try speaking louder or closer to the mic.\""}));
}

// Every command listed needs state; with none, the state error comes first, even for set_api_key
// with "{}" whose missing key would otherwise be reported.
TEST(DispatcherWithoutState, StateIsGatheredFirstAndMissingStateIsRefused) {
  struct Case {
    std::string command, args;
  };
  const std::vector<Case> cases = {
      {"toggle_dictation", "{}"},
      {"get_dictation_status", "{}"},
      {"get_api_key_status", "{}"},
      {"set_api_key", "{}"},
      {"get_hotkey_config", "{}"},
      {"set_hotkey", "{}"},
      {"get_settings", "{}"},
      {"set_language", "{}"},
      {"set_hold_mode", R"({"enabled":true})"},
      {"set_auto_punctuation", "{}"},
      {"get_word_count", "{}"},
      {"login", "{}"},
      {"verify_token", "{}"},
      {"get_auth_status", "{}"},
      {"refresh_auth_status", "{}"},
      {"logout", "{}"},
  };
  for (const auto& c : cases) {
    const auto answer = show(invoke_handler({c.command, args_of(c.args)}, nullptr, nullptr));
    EXPECT_TRUE(answer.starts_with("error invalid args `state` for command `" + c.command + "`: state not managed"))
        << answer;
  }
}

// Calls the hotkey reader directly; the key name matches by exact case, so "Config" counts as
// missing.
TEST(HotkeyCommandArgument, WrapsReaderErrorsForSetHotkey) {
  struct Row {
    std::string args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {R"({"config":{"key":"F5","ctrl":true,"shift":true}})",
       "invalid args `config` for command `set_hotkey`: missing field `alt`"},
      {R"({"config":"Ctrl+Shift+Space"})",
       R"(invalid args `config` for command `set_hotkey`: invalid type: string "Ctrl+Shift+Space", expected struct HotkeyConfig)"},
      {R"({"config":["F5",true,false]})",
       "invalid args `config` for command `set_hotkey`: invalid length 3, expected struct HotkeyConfig with 4 "
       "elements"},
      {R"({})", "invalid args `config` for command `set_hotkey`: command set_hotkey missing required key config"},
      {R"({"Config":{}})",
       "invalid args `config` for command `set_hotkey`: command set_hotkey missing required key config"},
  };
  for (const auto& r : rows) {
    auto got = decode_hotkey_config_arg(json::Json::parse(r.args));
    ASSERT_FALSE(got) << r.args;
    EXPECT_EQ(got.error(), r.error);
  }
  // Extra keys are ignored and the four-element array form gives key, ctrl, shift, alt in that
  // order.
  auto ok = decode_hotkey_config_arg(json::Json::parse(R"({"config":["K",true,false,true],"other":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (hotkey::HotkeyConfig{"K", true, false, true}));
}

}  // namespace
}  // namespace vq::shell
