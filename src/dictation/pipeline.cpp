#include "dictation/pipeline.hpp"

#include "account/auth.hpp"
#include "dictation/events.hpp"
#include "dictation/flow.hpp"

namespace vq::dictation {

void process_recording(const DictationGroups& state, const EventSinkPtr& app, std::vector<float> samples,
                       bool remove_fillers) {
  emit_bool(app, kDictationProcessing, true);
  if (samples.empty()) {
    emit_bool(app, kDictationProcessing, false);
    return;
  }
  settings::Settings settings_copy = *state.settings.lock();
  account::AuthState auth = account::clone_auth(*state.auth.lock());
  // This road reports every failure as an event: the flow has nothing left to answer.
  (void)run_dictation(state, app, kHotkeyRoad,
                      Dictation{std::move(samples), remove_fillers, std::move(settings_copy), std::move(auth)});
}

}  // namespace vq::dictation
