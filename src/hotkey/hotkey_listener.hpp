#pragma once
// The hotkey listener thread: takes the hotkey service's events and starts and stops
// dictations (toggle mode with its debounce, or hold-to-talk).
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "dictation/recording_state.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "lib/events.hpp"
#include "lib/guarded.hpp"
#include "platform/hotkey_service/hotkey.hpp"
#include "settings/settings.hpp"

namespace vq::hotkey {

// The longest wait for an event before `quitting` is looked at again; an event, or
// wake_hotkey_listener(), ends the wait at once.
inline constexpr std::chrono::milliseconds kListenerPause{10};
inline constexpr std::chrono::milliseconds kToggleDebounce{300};

// The groups of the application state the loop reads and changes, and its end flag.
struct ListenerGroups {
  Guarded<dictation::RecordingState>& recording;
  Guarded<std::optional<HotkeyRegistration>>& registration;
  Guarded<settings::Settings>& settings;
  const std::atomic<bool>& quitting;
};

// What the loop needs of the world; tests replace the queue, the clock and the pipeline.
struct ListenerHooks {
  // The next event, waiting for it at most the given time.
  std::function<std::optional<hotkey_service::HotkeyEvent>(std::chrono::milliseconds)> wait_event;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(float hz)> play_tone;
  std::function<void(const EventSinkPtr&, std::vector<float>, bool remove_fillers)> process_recording;
};

// The service's queue, the steady clock and the real tones; the pipeline is the caller's.
ListenerHooks default_listener_hooks();

// Has the listener look at `quitting` at once instead of at the end of its wait.
void wake_hotkey_listener();
// The thread's body; returns once `quitting` is set.
void run_hotkey_listener(EventSinkPtr app, const ListenerGroups& groups, const ListenerHooks& hooks);

}  // namespace vq::hotkey
