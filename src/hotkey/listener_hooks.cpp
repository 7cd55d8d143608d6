// The listener's real surroundings, apart from the loop so that tests of the loop link
// without them.
#include "audio/tones.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "platform/hotkey_service/event_queue.hpp"

namespace vq::hotkey {

ListenerHooks default_listener_hooks() {
  ListenerHooks hooks;
  hooks.wait_event = [](std::chrono::milliseconds limit) { return hotkey_service::wait_for_event(limit); };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.play_tone = [](float hz) { play_tone(hz); };
  return hooks;
}

void wake_hotkey_listener() { hotkey_service::wake_receiver(); }

}  // namespace vq::hotkey
