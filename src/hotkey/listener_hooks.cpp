// The listener's real surroundings, apart from the loop so that tests of the loop link
// without the pipeline.
#include "audio/tones.hpp"
#include "dictation/pipeline.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "platform/hotkey_service/event_queue.hpp"

namespace vq::hotkey {

ListenerHooks default_listener_hooks() {
  ListenerHooks hooks;
  hooks.wait_event = [](std::chrono::milliseconds limit) { return hotkey_service::wait_for_event(limit); };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.play_tone = [](float hz) { play_tone(hz); };
  hooks.process_recording = [](AppState& state, const AppHandle& app, std::vector<float> samples, bool remove_fillers) {
    dictation::process_recording(state, app, std::move(samples), remove_fillers);
  };
  return hooks;
}

void wake_hotkey_listener() { hotkey_service::wake_receiver(); }

void hotkey_listener_loop(AppHandle app, SharedState state) {
  const ListenerHooks hooks = default_listener_hooks();
  run_hotkey_listener(std::move(app), std::move(state), hooks);
}

}  // namespace vq::hotkey
