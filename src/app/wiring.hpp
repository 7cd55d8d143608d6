#pragma once
// The bodies that need several groups of the application state at once or keep the whole
// state alive on a thread of their own: each hands a subsystem only the groups it uses.
#include <string>

#include "app/app_state.hpp"
#include "dictation/groups.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "lib/events.hpp"
#include "lib/result.hpp"

namespace vq::app {

// The groups of the state a dictation uses.
dictation::DictationGroups dictation_groups(AppState& state);

// The listener's groups of the state.
hotkey::ListenerGroups listener_groups(AppState& state);

// The service's queue, the steady clock, the real tones and the dictation pipeline on `state`.
hotkey::ListenerHooks listener_hooks(AppState& state);

// The hotkey listener thread's body; returns once `quitting` is set.
void hotkey_listener_loop(EventSinkPtr app, SharedState state);

// The body of the start-up refresh thread: one profile refresh, then the copies are dropped.
void startup_background_thread(SharedState state, std::string token, std::string base_url);

}  // namespace vq::app
