/*
 * Destroys the guarded groups in declaration order, starting with the recording group.
 */
#include "settings/app_state.hpp"

namespace vq {

AppState::~AppState() {
  recording.destroy();
  engine.destroy();
  hotkey_registration.destroy();
  hotkey_config.destroy();
  settings.destroy();
  auth.destroy();
  word_counter.destroy();
}

}  // namespace vq
