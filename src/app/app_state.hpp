#pragma once
// The one record of shared mutable state: seven groups, each behind its own mutex, and the
// quitting flag.
//
// THE LOCK TABLE: every mutex of the program, in the order it may be taken (a lock is only
// ever taken while holding locks above it in this table, never one below), and what each
// may be held across. "Network" is an HTTP request; "typing" is the keystroke simulator.
//
//  1 sign-in writes     account::sign_in_write_mutex(). Around a change of the sign-in that
//                       touches both `auth` and the stored token (new token, sign-out, refused
//                       token). Taken with no group held. Inside, one after the other and never
//                       together: `auth`, and config.json's lock with the keyring call under
//                       it. Never across network.
//  2 recording          AppState::recording. Held across: the start of a tone's thread, the
//                       recorder's start, stop and release (sound-server calls with their own
//                       time-outs), typing and its retry (let go during the 100 ms pause; a
//                       typing may wait up to 15 s for a busy window to read its keys, but
//                       ends early once `quitting` is set, so "Quit" does not wait for it), and
//                       the events emitted on start and stop. Never across network. Taken with
//                       no other group held. Inside it the window-started stop takes
//                       `settings`, lets it go, then `auth`; the recorder's sample lock is
//                       taken inside it.
//  3 engine             AppState::engine. Held across the own-key engine's network calls
//                       (transcription and improvement, on both roads): a new API key waits
//                       for a running request. Let go before any backend request. On the
//                       hotkey road a failed own-key transcription is reported (trace line,
//                       events) before it is let go. Inside: the HTTP client's lock.
//  3 hotkey_registration, hotkey_config, settings, auth, word_counter
//                       Short critical sections; no two of these (nor `engine`) are held
//                       together, and none is held across network or typing. Inside
//                       `hotkey_registration`: the hotkey service (its task lock, a call to its
//                       thread, the grab registry) when a registration is dropped.
//                       Inside `word_counter`: config.json's lock (the count is stored) and the
//                       "word-count-updated" event, so the window gets the counts in order.
//  4 HTTP client        http::Client's own lock (one libcurl handle per client). Held across
//                       that client's whole request. Inside: the open-socket registry's lock.
//  5 config.json        settings' file lock (config_store.cpp). Serialises every read and
//                       write of the file. Inside: protected storage (the secrets store
//                       pointer's lock, then the keyring over D-Bus, not under that pointer
//                       lock) and the log. Never across network or typing.
//  6 leaves             Nothing else is taken while one of these is held (apart from the log
//                       and trace locks): the open-socket registry (platform/http/abandon),
//                       the recorder's sample buffer (audio::SampleBuffer, shared with the
//                       capture thread), the default audio host and the PulseAudio host's
//                       connection (its open waits for the sound server), the hotkey event queue,
//                       the hotkey service's task queue, X error table and grab registry, the
//                       secrets store pointer, the background-thread registry (shell), the
//                       framework's managed-state map and command-worker queues.
//  7 log, trace         lib/log's sink registry (sinks are called after it is let go; a
//                       capture's own lock then) and lib/trace's sink lock (the sink runs
//                       under it). Taken under any of the above; nothing is taken inside.
#include <atomic>
#include <memory>
#include <optional>

#include "account/auth.hpp"
#include "dictation/recording_state.hpp"
#include "dictation/word_counter.hpp"
#include "hotkey/hotkey_config.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "lib/guarded.hpp"
#include "settings/settings.hpp"
#include "whisper/groq_engine.hpp"

namespace vq {

using dictation::RecordingState;

struct AppState {
  AppState(RecordingState recording_state, std::optional<whisper::GroqEngine> engine_value, hotkey::HotkeyConfig hotkey,
           settings::Settings settings_value, account::AuthState auth_value, dictation::WordCounter counter)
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
