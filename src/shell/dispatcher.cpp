/*
 * Maps each window command name to a Command: a run handler that finds the managed state, reads
 * its argument and calls the domain function, and a decode that reads the argument alone.
 * invoke_handler and decode_command_args share one static table and both answer std::nullopt for
 * any name not in it. Answers are JSON text: "null" for commands without a result, true or false,
 * a quoted string or a serialized record; error texts pass through unchanged. The run handlers
 * that take the state look it up before reading any argument, so a missing state is reported ahead
 * of a bad argument.
 */
#include "shell/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "account/auth.hpp"
#include "account/sign_in.hpp"
#include "app/wiring.hpp"
#include "audio/audio_recorder.hpp"
#include "dictation/window_dictation.hpp"
#include "dictation/word_counter.hpp"
#include "hotkey/hotkey_config.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/framework/command_args.hpp"
#include "settings/settings.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::shell {

namespace {

using Answer = std::expected<std::string, std::string>;

// The JSON answer of a command that returns nothing.
constexpr std::string_view kNull = "null";

std::string boolean(bool value) { return value ? "true" : "false"; }

// A failed status gives its error text unchanged; a success gives the JSON text null.
Answer null_or_error(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return std::string(kNull);
}

// Holds only references and a view, so every referent must outlive the Context; `command` views
// the table's own key, which lives as long as the static table.
struct Context {
  std::string_view command;
  const json::Json& args;
  const SharedState& state;
  const EventSinkPtr& app;

  // The framework's managed state, looked up first for every command that takes it.
  Result<AppState*> managed_state() const {
    // An empty shared pointer gives an error in the framework's invalid-arguments form, naming
    // "state" as the argument; decode_command_args passes an empty state, so no decode may call
    // this.
    if (!state)
      return fail(framework::invalid_args(
          "state", command, "state not managed: the application state was never handed to the framework"));
    return state.get();
  }
  // Both readers pass the command name along so the framework can name it in the error text.
  Result<std::string> text(std::string_view key) const { return framework::arg_string(args, command, key); }
  Result<bool> flag(std::string_view key) const { return framework::arg_bool(args, command, key); }
};

using Handler = std::function<Answer(const Context&)>;

// The body of a command, which finds the state and reads the arguments itself, and the reading
// of the arguments alone (nothing to read by default), for checking them without running it.
struct Command {
  Handler run;
  // Accepts any arguments; commands without an argument keep this default.
  std::function<Status(const Context&)> decode = [](const Context&) -> Status { return {}; };
};

// --- the seven bodies of the dispatcher itself ---

bool get_dictation_status(AppState& state) {
  // The flag is read while the recording lock is held; the lock ends when the function returns.
  auto recording = state.recording.lock();
  return recording->dictation_active;
}

bool get_api_key_status(AppState& state) {
  // True once an engine has been set, whether at start-up or later through set_api_key.
  auto engine = state.engine.lock();
  return engine->has_value();
}

settings::Settings get_settings(AppState& state) {
  auto settings = state.settings.lock();
  // A copy taken under the lock, so serialization runs after the lock has been released.
  return *settings;
}

hotkey::HotkeyConfig get_hotkey_config(AppState& state) {
  auto config = state.hotkey_config.lock();
  return *config;
}

// Without a default host the answer is an empty JSON array, "[]", not an error.
std::string get_audio_devices() {
  auto host = audio_host::default_host();
  json::Json names = json::Json::array();
  if (host)
    for (auto& name : audio::list_input_devices(*host)) names.push_back(std::move(name));
  return json::to_compact(names);
}

// --- the table ---

// A command that takes only the state.
template <class Body>
Command with_state(Body body) {
  // Only `run` is filled in; `decode` keeps the default, since these commands read no argument.
  return {[body](const Context& c) -> Answer {
    auto state = c.managed_state();
    if (!state) return std::unexpected(state.error());
    return body(**state);
  }};
}

// A command that takes the state and one argument, read by `read` (Context::text or
// Context::flag) once the state is found.
template <class Read, class Body>
Command with_arg(Read read, std::string_view key, Body body) {
  // `key` is a view kept inside both lambdas; every key passed in the table is a string literal,
  // so it never dangles.
  return {[read, key, body](const Context& c) -> Answer {
            auto state = c.managed_state();
            if (!state) return std::unexpected(state.error());
            // A call through a member-function pointer, &Context::text or &Context::flag, so one
            // template serves both kinds of argument.
            auto value = (c.*read)(key);
            if (!value) return std::unexpected(value.error());
            return body(**state, *value);
          },
          [read, key](const Context& c) -> Status {
            // The same reading as in `run`, so checking the arguments and running the command
            // reject the same input with the same text.
            auto value = (c.*read)(key);
            if (!value) return fail(value.error());
            return {};
          }};
}

const std::unordered_map<std::string_view, Command>& commands() {
  // A function-local static is built once, on the first call, and its construction is thread-safe;
  // after that it is only read, so commands arriving on several threads can look it up together.
  static const std::unordered_map<std::string_view, Command> table = {
      {"toggle_dictation", {[](const Context& c) -> Answer {
         auto state = c.managed_state();
         if (!state) return std::unexpected(state.error());
         // The handle is the framework's; a page member "appHandle" plays no part.
         auto started = dictation::toggle_dictation(vq::app::dictation_groups(**state), c.app);
         if (!started) return std::unexpected(started.error());
         return boolean(*started);
       }}},
      {"get_dictation_status", with_state([](AppState& s) -> Answer { return boolean(get_dictation_status(s)); })},
      {"get_api_key_status", with_state([](AppState& s) -> Answer { return boolean(get_api_key_status(s)); })},
      {"set_api_key", with_arg(&Context::text, "key",
                               [](AppState& s, const std::string& key) -> Answer {
                                 return null_or_error(whisper::set_api_key(s.engine, key));
                               })},
      {"get_hotkey_config",
       with_state([](AppState& s) -> Answer { return hotkey::serialize_hotkey_config(get_hotkey_config(s)); })},
      {"set_hotkey",
       {[](const Context& c) -> Answer {
          // Written out by hand because its argument is a whole record rather than text or a flag;
          // both run and decode go through decode_hotkey_config_arg, so their errors match.
          auto state = c.managed_state();
          if (!state) return std::unexpected(state.error());
          auto config = decode_hotkey_config_arg(c.args);
          if (!config) return std::unexpected(config.error());
          // On success hotkey::set_hotkey returns a string, which is answered as a quoted JSON
          // string.
          auto display = hotkey::set_hotkey((*state)->hotkey_registration, (*state)->hotkey_config, *config);
          if (!display) return std::unexpected(display.error());
          return json::quote(*display);
        },
        [](const Context& c) -> Status {
          auto config = decode_hotkey_config_arg(c.args);
          if (!config) return fail(config.error());
          return {};
        }}},
      {"get_settings", with_state([](AppState& s) -> Answer { return settings::serialize_settings(get_settings(s)); })},
      {"set_language", with_arg(&Context::text, "language",
                                [](AppState& s, const std::string& language) -> Answer {
                                  return null_or_error(settings::set_language(s.settings, language));
                                })},
      {"set_hold_mode", with_arg(&Context::flag, "enabled",
                                 [](AppState& s, bool enabled) -> Answer {
                                   return null_or_error(settings::set_hold_mode(s.settings, enabled));
                                 })},
      {"set_auto_punctuation", with_arg(&Context::flag, "enabled",
                                        [](AppState& s, bool enabled) -> Answer {
                                          return null_or_error(settings::set_auto_punctuation(s.settings, enabled));
                                        })},
      {"get_word_count", with_state([](AppState& s) -> Answer {
         return dictation::serialize_word_count(dictation::get_word_count(s.word_counter));
       })},
      {"get_audio_devices", {[](const Context&) -> Answer { return get_audio_devices(); }}},
      {"login", with_arg(&Context::text, "email",
                         [](AppState& s, const std::string& email) -> Answer {
                           return null_or_error(account::login(s.auth, email));
                         })},
      {"verify_token", with_arg(&Context::text, "token",
                                [](AppState& s, const std::string& token) -> Answer {
                                  // Unlike login, this answers the serialized sign-in status
                                  // rather than null.
                                  auto status = account::verify_token(s.auth, token);
                                  if (!status) return std::unexpected(status.error());
                                  return account::serialize_auth_status(*status);
                                })},
      {"get_auth_status", with_state([](AppState& s) -> Answer {
         return account::serialize_auth_status(account::get_auth_status(s.auth));
       })},
      {"refresh_auth_status", with_state([](AppState& s) -> Answer {
         return account::serialize_auth_status(account::refresh_auth_status(s.auth));
       })},
      {"logout", with_state([](AppState& s) -> Answer { return null_or_error(account::logout(s.auth)); })},
  };
  return table;
}

}  // namespace

// The Context gets the table's key rather than call.name, because the key lives as long as the
// table.
std::optional<std::expected<std::string, std::string>> invoke_handler(const CommandCall& call, const SharedState& state,
                                                                      const EventSinkPtr& app) {
  const auto& table = commands();
  auto it = table.find(call.name);
  if (it == table.end()) return std::nullopt;
  return it->second.run(Context{it->first, call.args, state, app});
}

bool runs_at_exit(std::string_view name) {
  // No request goes out from these: a new key builds its client without connecting, and a
  // sign-out tells the backend nothing. They only write config.json and the keyring.
  static constexpr std::array<std::string_view, 5> kLocal = {"set_language", "set_hold_mode", "set_auto_punctuation",
                                                             "set_api_key", "logout"};
  // A linear search through five names; any other name, including an unknown one, gives false.
  return std::ranges::find(kLocal, name) != kLocal.end();
}

std::optional<Status> decode_command_args(const CommandCall& call) {
  const auto& table = commands();
  auto it = table.find(call.name);
  if (it == table.end()) return std::nullopt;
  // Static, so the references held by the Context stay valid; they are empty, and the decode
  // functions never look at them.
  static const SharedState no_state;
  static const EventSinkPtr no_app;
  return it->second.decode(Context{it->first, call.args, no_state, no_app});
}

Result<hotkey::HotkeyConfig> decode_hotkey_config_arg(const json::Json& args) {
  // A missing or unreadable "config" argument passes on the framework's error as it is.
  auto value = framework::arg_value(args, "set_hotkey", "config");
  if (!value) return fail(value.error());
  auto record = hotkey::read_hotkey_config(*value);
  // A value that is present but is not a valid record gets the invalid-arguments form, naming
  // "config" and "set_hotkey".
  if (!record) return fail(framework::invalid_args("config", "set_hotkey", record.error()));
  return record;
}

}  // namespace vq::shell
