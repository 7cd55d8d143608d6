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

inline constexpr std::chrono::milliseconds kListenerPause{10};
inline constexpr std::chrono::milliseconds kToggleDebounce{300};

// What the loop needs of the world; tests replace the queue, the clock and the pipeline.
struct ListenerHooks {
  std::function<std::optional<hotkey_service::HotKeyEvent>()> next_event;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(float hz)> play_tone;
  std::function<void(AppState&, const AppHandle&, std::vector<float>, bool remove_fillers)> process_recording;
};

// The service's queue, the steady clock, the real tones and the dictation pipeline.
ListenerHooks default_listener_hooks();

// The thread's body; returns once `quitting` is set.
void hotkey_listener_loop(AppHandle app, SharedState state);
void run_hotkey_listener(AppHandle app, SharedState state, const ListenerHooks& hooks);

}  // namespace vq::hotkey
