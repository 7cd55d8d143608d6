#include "app/app_state.hpp"

namespace vq {

AppState::~AppState() {
  {
    // A struct's members die in reverse order; the recorder's stream must close before the
    // keystroke simulator goes. The moved-from recorder left behind holds nothing.
    auto group = recording.lock();
    { audio::AudioRecorder recorder = std::move(group->recorder); }
  }
  recording.destroy();
  engine.destroy();
  hotkey_registration.destroy();
  hotkey_config.destroy();
  settings.destroy();
  auth.destroy();
  word_counter.destroy();
}

}  // namespace vq
