/*
 * Builds the per-subsystem views of one AppState. Dictation and the hotkey listener each get a
 * bundle made from only the groups they use. The listener hooks send a finished recording into the
 * dictation pipeline on that same state.
 */
#include "app/wiring.hpp"

#include "account/sign_in.hpp"
#include "dictation/pipeline.hpp"

namespace vq::app {

dictation::DictationGroups dictation_groups(AppState& state) {
  return {state.recording, state.engine, state.settings, state.auth, state.word_counter, state.quitting};
}

hotkey::ListenerGroups listener_groups(AppState& state) {
  return {state.recording, state.hotkey_registration, state.settings, state.quitting};
}

hotkey::ListenerHooks listener_hooks(AppState& state) {
  hotkey::ListenerHooks hooks = hotkey::default_listener_hooks();
  // The lambda captures `state` by reference, so the AppState must outlive the hooks; in
  // hotkey_listener_loop the SharedState parameter keeps it alive while the listener runs.
  hooks.process_recording = [&state](const EventSinkPtr& app, std::vector<float> samples, bool remove_fillers) {
    dictation::process_recording(dictation_groups(state), app, std::move(samples), remove_fillers);
  };
  return hooks;
}

void hotkey_listener_loop(EventSinkPtr app, SharedState state) {
  const hotkey::ListenerHooks hooks = listener_hooks(*state);
  const hotkey::ListenerGroups groups = listener_groups(*state);
  hotkey::run_hotkey_listener(std::move(app), groups, hooks);
}

void startup_background_thread(SharedState state, std::string token, std::string base_url) {
  // A null state ends the thread with no request; the token and base URL are this thread's own
  // copies.
  if (state) account::refresh_profile(state->auth, token, base_url);
}

}  // namespace vq::app
