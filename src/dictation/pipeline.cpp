#include "dictation/pipeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "account/auth_state.hpp"
#include "account/backend_outcomes.hpp"
#include "audio/wav.hpp"
#include "dictation/elapsed.hpp"
#include "dictation/events.hpp"
#include "dictation/finish.hpp"
#include "lib/log.hpp"
#include "lib/trace.hpp"
#include "app/app_state.hpp"
#include "whisper/filler.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::dictation {

using namespace std::chrono_literals;

void process_recording(AppState& state, const AppHandle& app, std::vector<float> samples, bool remove_fillers) {
  emit_bool(app, kDictationProcessing, true);
  if (samples.empty()) {
    emit_bool(app, kDictationProcessing, false);
    return;
  }
  settings::Settings settings_copy = *state.settings.lock();
  account::AuthState auth = account::clone_auth(*state.auth.lock());

  trace("Sending {} samples (lang={})...", samples.size(), settings_copy.language);
  auto started = std::chrono::steady_clock::now();

  // Transcription: the own-key engine when there is one, else the backend when signed in.
  bool by_engine = false;
  Result<std::string> transcript = fail(std::string(kNotConfigured));
  {
    auto engine = state.engine.lock();
    if (*engine) {
      by_engine = true;
      transcript = whisper::transcribe(**engine, samples, settings_copy.language);
    }
  }
  if (!by_engine && auth.auth_token) {
    auto outcome =
        account::backend_transcribe(account::transcribe_client(account::Caller::hotkey), auth.backend_url,
                                    *auth.auth_token, audio::encode_wav(samples), settings_copy.language);
    auto result = account::transcription_result(outcome, account::Caller::hotkey);
    if (!result) {
      if (result.error().auth_expired) emit_null(app, kAuthExpired);
      if (!result.error().trace) {  // the upload form could not be built
        emit_text(app, kDictationError, result.error().error);
        emit_bool(app, kDictationProcessing, false);
        return;
      }
      transcript = fail(result.error().error);
    } else {
      transcript = std::move(*result);
    }
  }
  auto elapsed = format_elapsed(std::chrono::steady_clock::now() - started);

  if (!transcript) {
    trace("Transcription FAILED: {}", transcript.error());
    emit_text(app, kDictationError, transcript.error());
    emit_bool(app, kDictationProcessing, false);
    return;
  }
  std::string text = std::move(*transcript);
  if (text.empty()) {
    trace("Empty transcription ({})", elapsed);
    emit_text(app, kDictationError, kNoSpeech);
    emit_bool(app, kDictationProcessing, false);
    return;
  }
  trace("Transcribed in {}: \"{}\"", elapsed, text);

  if (remove_fillers) text = whisper::remove_filler_words(text);

  if (settings_copy.auto_punctuation && !text.empty()) {
    if (by_engine) {
      auto engine = state.engine.lock();
      // No operation removes the engine once it exists; a key replaced meanwhile is simply used.
      auto improved = *engine ? whisper::improve_text(**engine, text) : Result<std::string>(text);
      engine.unlock();
      if (improved) {
        text = std::move(*improved);
        trace("Improved: \"{}\"", text);
      } else {
        trace("LLM improvement failed: {}", improved.error());
      }
    } else {
      auto outcome = account::backend_improve(account::improve_client(account::Caller::hotkey), auth.backend_url,
                                              auth.auth_token.value_or(""), text);
      auto result = account::improvement_result(std::move(outcome), account::Caller::hotkey, text);
      if (result.auth_expired) emit_null(app, kAuthExpired);
      if (result.warning) VQ_WARN(log::kLib, "{}", *result.warning);
      text = std::move(result.text);
      trace("Improved: \"{}\"", text);
    }
  }

  // The pause before typing runs from here, so the statistic's file writes fall inside it.
  const auto counted_from = std::chrono::steady_clock::now();
  record_words(state, app, text);
  emit_text(app, kTranscription, text);
  type_with_retry(state, app, text, counted_from);
  emit_bool(app, kDictationProcessing, false);
}

}  // namespace vq::dictation
