#pragma once
// The one record of shared mutable state: seven groups, each behind its own mutex, and the
// quitting flag. Lock order: no code takes `recording` while holding another group; the
// window-started stop takes `settings` and then `auth` inside `recording`; no two other
// groups are ever held together. config.json's own lock is innermost.
#include <atomic>
#include <memory>
#include <optional>

#include "account/auth_state.hpp"
#include "audio/audio_recorder.hpp"
#include "dictation/word_counter.hpp"
#include "hotkey/hotkey_config.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "lib/guarded.hpp"
#include "settings/settings.hpp"
#include "text_input/text_input.hpp"
#include "whisper/groq_engine.hpp"

namespace vq {

struct RecordingState {
  audio::AudioRecorder recorder;
  text_input::TextInput text_input;
  bool dictation_active = false;
  bool remove_fillers = true;
};

struct AppState {
  AppState(RecordingState recording_state, std::optional<whisper::GroqEngine> engine_value,
           hotkey::HotkeyConfig hotkey, settings::Settings settings_value, account::AuthState auth_value,
           dictation::WordCounter counter)
      : recording(std::move(recording_state)),
        engine(std::move(engine_value)),
        hotkey_registration(std::nullopt),
        hotkey_config(std::move(hotkey)),
        settings(std::move(settings_value)),
        auth(std::move(auth_value)),
        word_counter(std::move(counter)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Releases the groups in declaration order (the recorder's stream first).
  ~AppState();

  Guarded<RecordingState> recording;
  Guarded<std::optional<whisper::GroqEngine>> engine;
  Guarded<std::optional<hotkey::HotkeyRegistration>> hotkey_registration;
  Guarded<hotkey::HotkeyConfig> hotkey_config;
  Guarded<settings::Settings> settings;
  Guarded<account::AuthState> auth;
  Guarded<dictation::WordCounter> word_counter;
  std::atomic<bool> quitting{false};
};

using SharedState = std::shared_ptr<AppState>;

}  // namespace vq
