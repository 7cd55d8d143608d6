#include "dictation/window_dictation.hpp"

#include "account/auth_state.hpp"
#include "account/backend_outcomes.hpp"
#include "audio/wav.hpp"
#include "dictation/events.hpp"
#include "dictation/finish.hpp"
#include "lib/log.hpp"
#include "lib/tones.hpp"
#include "app/app_state.hpp"
#include "whisper/filler.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::dictation {

Result<bool> toggle_dictation(AppState& state, const AppHandle& app) {
  auto recording = state.recording.lock();
  if (!recording->dictation_active) {
    play_tone(kStartToneHz);
    if (auto started = recording->recorder.start_recording(); !started) return fail(started.error());
    recording->dictation_active = true;
    return true;
  }

  play_tone(kStopToneHz);
  bool truncated = recording->recorder.truncated();
  auto samples = recording->recorder.stop_and_take_samples();
  if (!samples) return fail(samples.error());  // dictation_active stays: the next press stops again
  recording->dictation_active = false;
  bool remove_fillers = recording->remove_fillers;
  if (truncated) VQ_WARN(log::kLib, "Recording was truncated at ~5 minute limit");
  if (samples->empty()) {
    emit_text(app, kDictationError, kNoSpeech);
    return false;
  }
  settings::Settings settings_copy = *state.settings.lock();
  account::AuthState auth = account::clone_auth(*state.auth.lock());
  recording.unlock();

  emit_bool(app, kDictationProcessing, true);

  // Transcription: the backend first when signed in, else the own-key engine.
  std::string text;
  if (auth.auth_token) {
    auto outcome = account::backend_transcribe(account::transcribe_client(account::Caller::window), auth.backend_url,
                                               *auth.auth_token, audio::encode_wav(*samples), settings_copy.language);
    auto result = account::transcription_result(outcome, account::Caller::window);
    if (!result) {
      emit_bool(app, kDictationProcessing, false);
      return fail(result.error().error);
    }
    text = std::move(*result);
  } else {
    auto engine = state.engine.lock();
    if (!*engine) {
      emit_bool(app, kDictationProcessing, false);
      return fail(std::string(kNotConfigured));
    }
    auto transcript = whisper::transcribe(**engine, *samples, settings_copy.language);
    if (!transcript) {
      emit_bool(app, kDictationProcessing, false);
      return fail(transcript.error());
    }
    text = std::move(*transcript);
  }

  if (text.empty()) {
    emit_text(app, kDictationError, kNoSpeech);
    emit_bool(app, kDictationProcessing, false);
    return false;
  }
  if (remove_fillers) text = whisper::remove_filler_words(text);

  // Improvement failures of this road are silent: the text simply stays.
  if (settings_copy.auto_punctuation && !text.empty()) {
    if (auth.auth_token) {
      auto outcome =
          account::backend_improve(account::improve_client(account::Caller::window), auth.backend_url, *auth.auth_token, text);
      text = account::improvement_result(std::move(outcome), account::Caller::window, text).text;
    } else {
      auto engine = state.engine.lock();
      if (*engine) {
        if (auto improved = whisper::improve_text(**engine, text)) text = std::move(*improved);
      }
    }
  }

  // The pause before typing runs from here, so the statistic's file writes fall inside it.
  const auto counted_from = std::chrono::steady_clock::now();
  record_words(state, app, text);
  emit_text(app, kTranscription, text);
  type_with_retry(state, app, text, counted_from);
  emit_bool(app, kDictationProcessing, false);
  return false;
}

}  // namespace vq::dictation
