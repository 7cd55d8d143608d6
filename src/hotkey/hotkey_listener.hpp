#pragma once
// The hotkey listener thread: takes the hotkey service's events and starts and stops
// dictations (toggle mode with its debounce, or hold-to-talk).
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "lib/events.hpp"
#include "platform/hotkey_service/hotkey.hpp"
#include "settings/app_state.hpp"

namespace vq::hotkey {

// The longest wait for an event before `quitting` is looked at again; an event, or
// wake_hotkey_listener(), ends the wait at once.
inline constexpr std::chrono::milliseconds kListenerPause{10};
inline constexpr std::chrono::milliseconds kToggleDebounce{300};

// What the loop needs of the world; tests replace the queue, the clock and the pipeline.
struct ListenerHooks {
  // The next event, waiting for it at most the given time.
  std::function<std::optional<hotkey_service::HotKeyEvent>(std::chrono::milliseconds)> wait_event;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(float hz)> play_tone;
  std::function<void(AppState&, const AppHandle&, std::vector<float>, bool remove_fillers)> process_recording;
};

// The service's queue, the steady clock, the real tones and the dictation pipeline.
ListenerHooks default_listener_hooks();

// The thread's body; returns once `quitting` is set.
void hotkey_listener_loop(AppHandle app, SharedState state);
// Has the listener look at `quitting` at once instead of at the end of its wait.
void wake_hotkey_listener();
void run_hotkey_listener(AppHandle app, SharedState state, const ListenerHooks& hooks);

}  // namespace vq::hotkey
