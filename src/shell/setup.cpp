/*
 * Builds the application state from a single reading of config.json and starts the threads that
 * use it. setup registers the plugins, creates the recorder and the text input, tidies the config
 * files, fills the settings, sign-in and word count with their fallbacks, makes the shared state
 * and registers it with the background-thread registry before any thread can hold it. It then
 * hands the state to the framework, builds the tray and, last of all, sets up the hotkey. A
 * failure before the tray makes setup return an error, while a hotkey that will not register only
 * sends an error event to the window.
 */
#include "shell/setup.hpp"

#include <fmt/format.h>

#include "account/backend_client.hpp"
#include "app/app_state.hpp"
#include "app/wiring.hpp"
#include "dictation/word_counter.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "lib/events.hpp"
#include "lib/log.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/framework/plugins.hpp"
#include "settings/config_store.hpp"
#include "shell/background_threads.hpp"
#include "shell/tray.hpp"

namespace vq::shell {
namespace {

// Only a string counts: a missing key and a value of any other JSON type both give std::nullopt.
std::optional<std::string> stored_string(const settings::ConfigSnapshot& config, std::string_view key) {
  auto value = config.get(key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

bool stored_bool(const settings::ConfigSnapshot& config, std::string_view key, bool fallback) {
  auto value = config.get(key);
  // A value of any other type falls back as well; for example a "hold_mode" of "yes" with a
  // fallback of false gives false.
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// With no key, or a key the engine refuses, the state starts without an engine; the two cases are
// logged at different levels, and get_api_key_status then answers false.
std::optional<whisper::GroqEngine> build_engine(const settings::ConfigSnapshot& config) {
  auto key = stored_string(config, "api_key");
  if (!key) {
    VQ_INFO(log::kApp, "No API key configured yet");
    return std::nullopt;
  }
  auto engine = whisper::GroqEngine::create(*key);
  if (!engine) {
    VQ_WARN(log::kApp, "Failed to init engine: {}", engine.error());
    return std::nullopt;
  }
  VQ_INFO(log::kApp, "Groq API engine ready");
  return std::move(*engine);
}

void setup_hotkey(framework::App& app, const SharedState& state, const hotkey::HotkeyConfig& saved) {
  // This may overwrite the shown config with the default before the listener starts.
  auto registration = register_startup_hotkey(saved, state->hotkey_config);
  // The listener runs even without a registration, so that a hotkey assigned later in the
  // settings works at once; it skips events while none is stored.
  start_background_thread("vq-listener", "hotkey listener",
                          [handle = app.handle(), state] { vq::app::hotkey_listener_loop(handle, state); });
  // The registration is stored only after the listener has started; until then the listener skips
  // events.
  if (registration) {
    *state->hotkey_registration.lock() = std::move(*registration);
    return;
  }
  // Not fatal: the window gets the error text through the dictation error event.
  emit_text(app.handle(), kDictationError,
            fmt::format("Hotkey failed to register: {}. Go to Settings to reassign.", registration.error()));
}

}  // namespace

Result<hotkey::HotkeyRegistration> register_startup_hotkey(const hotkey::HotkeyConfig& saved,
                                                           Guarded<hotkey::HotkeyConfig>& shown) {
  // First attempt: the user's saved record.
  auto registration = hotkey::register_hotkey(saved);
  if (registration) return registration;
  VQ_WARN(log::kApp, "Saved hotkey failed ({}), trying default", registration.error());
  auto fallback = hotkey::default_hotkey_config();
  *shown.lock() = fallback;
  registration = hotkey::register_hotkey(fallback);
  if (!registration) {
    // The user's own choice stays stored: it may well be free at the next start.
    VQ_ERROR(log::kApp, "Failed to set up hotkey: {}", registration.error());
    return registration;
  }
  (void)hotkey::save_hotkey_config(fallback);
  return registration;
}

Status setup(framework::App& app) {
  // Each plugin must register; the first failure ends setup with its status.
  if (auto done = app.register_plugin(framework::logging_plugin(log::Level::info)); !done) return done;
  if (auto done = app.register_plugin(framework::shell_plugin()); !done) return done;

  auto recorder = audio::AudioRecorder::create(audio_host::default_host());
  if (!recorder) {
    VQ_ERROR(log::kApp, "Audio init failed: {}", recorder.error());
    return fail(recorder.error());
  }
  auto text_input = text_input::init_text_input();
  if (!text_input) {
    VQ_ERROR(log::kApp, "Text input init failed: {}", text_input.error());
    // The state that would own the recorder is never built, so it is released here before
    // returning.
    recorder->release();
    return fail(text_input.error());
  }
  // Writers killed mid-write by an earlier run may have left temporary files behind.
  settings::remove_stale_temp_files();
  // A secret that an older version left in config.json in the clear belongs in the keyring.
  settings::move_plain_secrets();
  // One reading of config.json for every key set-up needs.
  const auto config = settings::read_config();
  // Built from the same snapshot as every other key below.
  auto engine = build_engine(config);

  settings::Settings settings_value;
  // These fallbacks are the same values as the Settings defaults.
  settings_value.language = stored_string(config, "language").value_or("en");
  settings_value.hold_mode = stored_bool(config, "hold_mode", false);
  settings_value.auto_punctuation = stored_bool(config, "auto_punctuation", true);
  auto token = stored_string(config, "auth_token");
  // Without a stored address the built-in backend URL is used.
  auto backend_url = stored_string(config, "backend_url").value_or(std::string(account::builtin_backend_url()));

  auto hotkey_config = hotkey::load_hotkey_config(config);
  // Copied before the record is moved into the state, because setup_hotkey needs the saved record.
  const auto saved_hotkey = hotkey_config;
  account::AuthState auth{token, std::nullopt, backend_url};
  auto counter = dictation::load_word_count(config, dictation::Clock::now());

  auto state = std::make_shared<AppState>(RecordingState{std::move(*recorder), std::move(*text_input), false, true},
                                          std::move(engine), std::move(hotkey_config), std::move(settings_value),
                                          std::move(auth), std::move(counter));
  // Registered before any background thread starts, so stop_background_threads can always reach
  // its `quitting` flag.
  watch_background_state(state);

  // The refresh thread starts only when a token is stored; it captures its own copies of the token
  // and the address.
  if (token)
    start_background_thread("vq-refresh", "sign-in refresh", [state, token = *token, backend_url] {
      vq::app::startup_background_thread(state, token, backend_url);
    });

  // From here on, commands can find the state through app.state<SharedState>().
  app.manage<SharedState>(state);

  // If the tray fails, setup returns its error even though the refresh thread may already be
  // running.
  if (auto tray = build_tray(app); !tray) return tray;

  // Last step; a hotkey that fails to register does not make setup fail.
  setup_hotkey(app, state, saved_hotkey);
  return {};
}

}  // namespace vq::shell
