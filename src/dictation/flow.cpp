/*
 * Carries one dictation from samples to typed text. A Flow holds references to the state groups,
 * the window handle and the road, plus its own copy of the dictation. run() transcribes, then
 * removes fillers, improves, counts words, emits "transcription" and types. The backend or the
 * own-key engine transcribes, depending on the road and the sign-in. failed() reports a
 * transcription failure as the road asks, and that report ends the run.
 */
#include "dictation/flow.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "audio/wav.hpp"
#include "dictation/elapsed.hpp"
#include "dictation/events.hpp"
#include "dictation/finish.hpp"
#include "lib/log.hpp"
#include "lib/trace.hpp"
#include "whisper/filler.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::dictation {
namespace {

// by_engine also decides which service improves the text later.
struct Transcript {
  std::string text;
  bool by_engine = false;  // the own-key engine gave it, and so improves it
};

// The transcript, or how the flow ends once the failure has been reported.
using Transcribed = std::expected<Transcript, Status>;

class Flow {
 public:
  Flow(const DictationGroups& state, const EventSinkPtr& app, const Road& road, Dictation dictation)
      : state_(state), app_(app), road_(road), d_(std::move(dictation)) {}

  Status run() {
    if (road_.traces) trace("Sending {} samples (lang={})...", d_.samples.size(), d_.settings_copy.language);
    auto started = std::chrono::steady_clock::now();
    auto transcribed = transcribe();
    // Measured before the failure check but used only in trace lines.
    auto elapsed = format_elapsed(std::chrono::steady_clock::now() - started);
    if (!transcribed) return transcribed.error();

    std::string text = std::move(transcribed->text);
    // An empty transcript is not a failure: it reports "no speech" and returns success on both
    // roads.
    if (text.empty()) {
      if (road_.traces) trace("Empty transcription ({})", elapsed);
      emit_text(app_, kDictationError, kNoSpeech);
      emit_bool(app_, kDictationProcessing, false);
      return {};
    }
    if (road_.traces) trace("Transcribed in {}: \"{}\"", elapsed, text);

    // Filler removal can leave an empty text. Improvement is then skipped and type_with_retry
    // types nothing, but the empty "transcription" event is still emitted.
    if (d_.remove_fillers) text = whisper::remove_filler_words(text);
    if (d_.settings_copy.auto_punctuation && !text.empty()) {
      text = transcribed->by_engine ? improve_by_engine(std::move(text)) : improve_by_backend(std::move(text));
    }

    // The pause before typing runs from here, so the statistic's file writes fall inside it.
    const auto counted_from = std::chrono::steady_clock::now();
    record_words(state_, app_, text);
    emit_text(app_, kTranscription, text);
    type_with_retry(state_, app_, text, counted_from);
    emit_bool(app_, kDictationProcessing, false);
    return {};
  }

 private:
  Transcribed transcribe() {
    const bool signed_in = d_.auth.auth_token.has_value();
    // On a backend-first road a sign-in skips the engine entirely, even when an own key exists.
    if (road_.backend_first && signed_in) return by_backend();
    auto engine = state_.engine.lock();
    // This stays the error only when there is no engine and no sign-in.
    std::string error(kNotConfigured);
    if (*engine) {
      auto text = whisper::transcribe(**engine, d_.samples, d_.settings_copy.language);
      if (text) return Transcript{std::move(*text), true};
      // An engine failure does not fall back to the backend, even when signed in.
      error = std::move(text.error());
    } else if (signed_in) {
      engine.unlock();  // never held across a backend request
      return by_backend();
    }
    // Otherwise the lock is held while failed() emits, and released only when `engine` is
    // destroyed after the return expression.
    if (!road_.reports_under_engine_lock) engine.unlock();
    return std::unexpected(failed(RoadFailure{std::move(error), false, road_.traces}));
  }

  Transcribed by_backend() {
    // The samples are encoded as a WAV file for each upload.
    auto outcome = account::backend_transcribe(road_.upload_client(), d_.auth.backend_url, *d_.auth.auth_token,
                                               audio::encode_wav(d_.samples), d_.settings_copy.language);
    auto result = account::transcription_result(outcome);
    // road_failure decides the prefix, whether "auth-expired" is emitted and whether a trace line
    // is written.
    if (!result) return std::unexpected(failed(road_failure(road_, std::move(result.error()))));
    return Transcript{std::move(*result), false};
  }

  // Reports a transcription failure as the road does; the flow ends with the answer.
  Status failed(const RoadFailure& failure) {
    // "auth-expired" goes out before "dictation-processing" false on both paths.
    if (failure.auth_expired) emit_null(app_, kAuthExpired);
    // On a road without failure events, the error becomes the flow's error. Otherwise the error
    // goes out as an event and the returned Status is success, which run() passes on unchanged.
    if (!road_.failures_as_events) {
      emit_bool(app_, kDictationProcessing, false);
      return fail(failure.error);
    }
    if (failure.trace) trace("Transcription FAILED: {}", failure.error);
    emit_text(app_, kDictationError, failure.error);
    emit_bool(app_, kDictationProcessing, false);
    return {};
  }

  std::string improve_by_engine(std::string text) {
    auto engine = state_.engine.lock();
    // No operation removes the engine once it exists; a key replaced meanwhile is simply used.
    auto improved = *engine ? whisper::improve_text(**engine, text) : Result<std::string>(text);
    engine.unlock();
    if (!improved) {
      if (road_.traces) trace("LLM improvement failed: {}", improved.error());
      // A failed improvement keeps the unimproved text.
      return text;
    }
    if (road_.traces) trace("Improved: \"{}\"", *improved);
    return std::move(*improved);
  }

  std::string improve_by_backend(std::string text) {
    auto outcome = account::backend_improve(road_.improve_client(), d_.auth.backend_url,
                                            d_.auth.auth_token.value_or(""), text);
    // result.text holds either the improved text or the kept one. improvement_report turns the
    // reason it was kept into an "auth-expired" event or a warning.
    auto result = account::improvement_result(std::move(outcome), std::move(text));
    auto report = improvement_report(road_, result);
    if (report.auth_expired) emit_null(app_, kAuthExpired);
    if (report.warning) VQ_WARN(log::kApp, "{}", *report.warning);
    if (road_.traces) trace("Improved: \"{}\"", result.text);
    return std::move(result.text);
  }

  // These are references, so the groups, the handle and the road must outlive the Flow.
  const DictationGroups& state_;
  const EventSinkPtr& app_;
  const Road& road_;
  Dictation d_;
};

}  // namespace

Status run_dictation(const DictationGroups& state, const EventSinkPtr& app, const Road& road, Dictation dictation) {
  // The Flow is a temporary that is built and run in one expression.
  return Flow(state, app, road, std::move(dictation)).run();
}

}  // namespace vq::dictation
