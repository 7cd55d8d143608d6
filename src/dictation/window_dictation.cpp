/*
 * Toggles a window-button dictation under the recording lock. The first call plays the start tone
 * and starts the recorder. The next plays the stop tone and takes the samples, then releases the
 * lock and runs the window road's flow on the caller's thread. Settings and sign-in are copied
 * first, so the flow works on a fixed snapshot.
 */
#include "dictation/window_dictation.hpp"

#include "account/auth.hpp"
#include "audio/tones.hpp"
#include "dictation/events.hpp"
#include "dictation/flow.hpp"
#include "lib/log.hpp"

namespace vq::dictation {

Result<bool> toggle_dictation(const DictationGroups& state, const EventSinkPtr& app) {
  auto recording = state.recording.lock();
  if (!recording->dictation_active) {
    // The tone plays even when starting then fails, and dictation_active then stays false.
    play_tone(kStartToneHz);
    if (auto started = recording->recorder.start_recording(); !started) return fail(started.error());
    recording->dictation_active = true;
    return true;
  }

  play_tone(kStopToneHz);
  // Truncation is read before the stop, while input_lost is read after it.
  bool truncated = recording->recorder.truncated();
  auto samples = recording->recorder.stop_and_take_samples();
  if (!samples) return fail(samples.error());  // dictation_active stays: the next press stops again
  recording->dictation_active = false;
  bool remove_fillers = recording->remove_fillers;
  if (truncated) VQ_WARN(log::kApp, "Recording was truncated at ~5 minute limit");
  // A recording cut short by a lost input is still processed; the window hears why it ended.
  const bool input_lost = recording->recorder.input_lost();
  // An empty recording emits no "dictation-processing" events at all.
  if (samples->empty()) {
    emit_text(app, kDictationError, input_lost ? kInputLostNothingRecorded : kNoSpeech);
    return false;
  }
  if (input_lost) emit_text(app, kDictationError, kInputLost);
  // The settings and auth locks are taken one at a time while the recording lock is still held.
  settings::Settings settings_copy = *state.settings.lock();
  account::AuthState auth = account::clone_auth(*state.auth.lock());
  // Released before the flow, because typing takes the recording lock again.
  recording.unlock();

  emit_bool(app, kDictationProcessing, true);
  auto ended = run_dictation(state, app, kWindowRoad,
                             Dictation{std::move(*samples), remove_fillers, std::move(settings_copy), std::move(auth)});
  // Only the window road's own failures arrive here as errors, since that road does not report
  // them as events.
  if (!ended) return fail(ended.error());
  return false;
}

}  // namespace vq::dictation
