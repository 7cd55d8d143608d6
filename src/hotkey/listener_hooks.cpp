// The listener's real surroundings, apart from the loop so that tests of the loop link
// without the pipeline.
#include <thread>

#include "dictation/pipeline.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "lib/tones.hpp"
#include "platform/hotkey_service/event_queue.hpp"

namespace vq::hotkey {

ListenerHooks default_listener_hooks() {
  ListenerHooks hooks;
  hooks.next_event = [] { return hotkey_service::try_receive_event(); };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  hooks.play_tone = [](float hz) { play_tone(hz); };
  hooks.process_recording = [](AppState& state, const AppHandle& app, std::vector<float> samples, bool remove_fillers) {
    dictation::process_recording(state, app, std::move(samples), remove_fillers);
  };
  return hooks;
}

void hotkey_listener_loop(AppHandle app, SharedState state) {
  const ListenerHooks hooks = default_listener_hooks();
  run_hotkey_listener(std::move(app), std::move(state), hooks);
}

}  // namespace vq::hotkey
