// toggle_dictation: the window's microphone button starts a recording, and the next press
// stops it and carries it through to typed text with its own reporting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/events.hpp"
#include "dictation/window_dictation.hpp"
#include "dictation/word_counter.hpp"
#include "integration/dictation/dictation_fixture.hpp"
#include "lib/log.hpp"
#include "settings/config_store.hpp"

namespace vq::test {
namespace {

using dictation::toggle_dictation;

// The command's error text for a backend transcription refused with 401 or with 403; both cases
// expect the same wording.
const std::string kSessionExpired = "Session expired. Please log in again.";

// Adds button presses and sound to the services world: `t` holds the state, the fake host and the
// typed text, and `events` collects every report the presses make.
struct World : ServicesWorld {
  using ServicesWorld::ServicesWorld;
  // Reads the flag under the `recording` lock, which is released again before the call returns.
  bool active() { return t.state->recording.lock()->dictation_active; }
  // One second of captured sound, delivered as the capture thread would.
  void speak(std::size_t samples = 16'000) { t.host->feed(std::vector<float>(samples, 0.1f)); }
  // Presses the button, speaks for a second and presses it again: the second press's answer.
  Result<bool> dictate() {
    // An error from the first press is passed on unchanged as this call's answer.
    auto started = toggle_dictation(app::dictation_groups(*t.state), events);
    if (!started) return started;
    // A first press that answers false did not start anything, so the second press would be a
    // start rather than a stop.
    if (!*started) return fail("the first press did not start a recording");
    speak();
    // The second press carries the second of sound through transcription and typing, and its
    // answer is what `dictate` returns.
    return toggle_dictation(app::dictation_groups(*t.state), events);
  }

  // Shared with every `toggle_dictation` call, so the reports of both presses land in one list in
  // the order they were made.
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

class ToggleDictation : public ScratchHome {};

// The first press answers true and reports nothing; the second answers false, types the text, and
// reports the processing bracket with the word count and transcription inside it.
TEST_F(ToggleDictation, StartsThenStopsAndTypesBeforeAnswering) {
  World w;
  w.use_engine();
  TraceCapture trace;

  auto started = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  EXPECT_TRUE(w.active());
  // A start makes no report of its own; every report in this test comes from the stop.
  EXPECT_TRUE(w.events->emitted().empty());

  w.speak();
  auto stopped = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  EXPECT_FALSE(w.active());
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{"Hello, world."});
  EXPECT_EQ(w.events->emitted(),
            (std::vector<std::string>{processing(true), words(2), transcription("Hello, world."), processing(false)}));
  // A typing that succeeds at its first attempt leaves no trace lines.
  EXPECT_TRUE(trace.lines().empty());
  // The whole second went up: a WAV of 16,000 samples.
  auto files = w.speech.requests().at(0).files;
  ASSERT_TRUE(files.contains("file"));
  // 44 + 2 × 16,000 = 32,044 bytes, a 44-byte WAV header and two bytes for each sample, so no
  // sample was lost or resampled on the way.
  EXPECT_EQ(files.find("file")->second.content.size(), 44u + 2u * 16'000u);

  // And the next press starts again.
  auto again = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  // True again shows that the stop cleared `dictation_active`, so this press is treated as a new
  // start.
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST_F(ToggleDictation, StopsARecordingThatTheHotkeyStarted) {
  World w;
  w.use_engine();
  {
    // What the hotkey listener does for a start.
    auto recording = w.t.state->recording.lock();
    // The recorder is started and the flag set under one lock, as a start from the hotkey would
    // leave them; the button's next press must treat this as a stop.
    ASSERT_TRUE(recording->recorder.start_recording());
    recording->dictation_active = true;
  }
  w.speak();
  auto stopped = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{"Hello, world."});
  // A stop for a recording the button did not start still types the text and sends no status
  // report.
  for (const auto& e : w.events->emitted()) EXPECT_FALSE(e.starts_with("dictation-status")) << e;
}

// With no device, the start fails as a command error rather than an event, and the recording stays
// inactive.
TEST_F(ToggleDictation, StartWithoutAnInputFailsTheCommandUntilItIsBack) {
  World w;
  w.use_engine();
  // The sound server went away and nothing can be opened in its place.
  w.t.host->fail_input("Connection terminated");
  // `fail_input` alone is not enough here, because a failure while idle is mended by the start;
  // removing the device as well leaves the start nothing to open.
  w.t.host->has_input_device = false;
  auto refused = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No input device available");
  EXPECT_FALSE(w.active());

  // With the device back, the very next press starts, so a refused start leaves no state behind
  // that blocks later presses.
  w.t.host->has_input_device = true;
  auto started = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  w.speak();
  auto stopped = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{"Hello, world."});
}

// One outcome of the stop press; the cases below fill the fields by position, so their order here
// must match the brace lists in the instantiation.
struct StopCase {
  std::string name;
  // Runs before the first press, to choose the engine, sign in or script the fake servers.
  std::function<void(World&)> arrange;
  // An error is compared through `matches`, which lets a case such as BackendUnreachable end its
  // text with `*`.
  std::string answer;  // "false", or the command's error text
  // Compared in full and in order, so an extra, missing or reordered report fails the case.
  std::vector<std::string> events;
  std::vector<std::string> typed;
  std::vector<std::string> trace = {};
  // Extra checks run at the very end, after the common ones.
  std::function<void(World&)> verify = {};
  // False leaves the recording without any samples, as in the EmptyRecording and
  // InputLostBeforeAnySpeech cases.
  bool speak = true;
  std::function<void(World&)> before_stop = {};  // after the speech
};

// Lets gtest print a failing parameter by its name instead of a dump of its bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ToggleDictationStop : public ScratchHome, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ToggleDictationStop, AnswersAndReports) {
  const StopCase& c = GetParam();
  World w;
  c.arrange(w);
  TraceCapture trace;
  log::Capture log;

  // `value_or(false)` makes both an error and a false answer fail the start, so each case begins
  // from a running recording.
  ASSERT_TRUE(toggle_dictation(app::dictation_groups(*w.t.state), w.events).value_or(false));
  if (c.speak) w.speak();
  if (c.before_stop) c.before_stop(w);
  auto answer = toggle_dictation(app::dictation_groups(*w.t.state), w.events);

  if (c.answer == "false") {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(*answer);
  } else {
    // `*answer` is only printed when the answer holds a value, which is when this assertion fails.
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_TRUE(matches(answer.error(), c.answer)) << answer.error();
  }
  EXPECT_EQ(w.events->emitted(), c.events);
  EXPECT_EQ(w.t.typed(), c.typed);
  // The trace must match exactly: no failure lines unless the case lists them, and each listed
  // line must appear in order.
  EXPECT_EQ(trace.lines(), c.trace);
  // Whatever happened after the samples were taken, the recording is over.
  EXPECT_FALSE(w.active());
  // Only the truncation warning would be this road's own log record.
  EXPECT_TRUE(log.messages(log::kApp).empty());
  // Runs after the common checks, so a case's own checks see the state as the stop left it.
  if (c.verify) c.verify(w);
}

// The model's punctuated text ("Hello world" becomes "Hello, world."), reported between the
// processing events.
const std::vector<std::string> kEventsImproved = {processing(true), words(2), transcription("Hello, world."),
                                                  processing(false)};
// The transcript as typed when no improvement is used or it fails: trimmed and capitalised,
// without punctuation.
const std::vector<std::string> kEventsRaw = {processing(true), words(2), transcription("Hello world"),
                                             processing(false)};
// Only the processing bracket: the command itself returns the error, so no error event is sent
// between the two.
const std::vector<std::string> kBracketOnly = {processing(true), processing(false)};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ToggleDictationStop,
    ::testing::Values(
        StopCase{"BackendFirstWhenSignedIn",
                 [](World& w) {
                   // With both an engine and a sign-in configured, the verify step shows that the
                   // backend is used and the engine gets no request.
                   w.use_engine();
                   w.sign_in();
                 },
                 "false",
                 kEventsImproved,
                 {"Hello, world."},
                 {},
                 [](World& w) {
                   EXPECT_TRUE(w.speech.requests().empty());
                   EXPECT_EQ(w.backend.count(kTranscribePath), 1u);
                   EXPECT_EQ(w.backend.count(kImprovePath), 1u);
                 }},
        StopCase{"OwnKeyWhenSignedOut", [](World& w) { w.use_engine(); }, "false", kEventsImproved, {"Hello, world."}},
        StopCase{"BackendRefuses401",
                 [](World& w) {
                   w.use_engine();
                   w.sign_in();
                   // A 401 from the transcription gives the session-expired error and no typing.
                   w.backend.answer(kTranscribePath, 401, "");
                 },
                 kSessionExpired,
                 kBracketOnly,
                 {},
                 {},
                 [](World& w) {
                   EXPECT_TRUE(w.speech.requests().empty());
                   // The token is still stored after the refusal, so the session-expired answer
                   // does not sign the user out here.
                   EXPECT_EQ(w.t.state->auth.lock()->auth_token, std::optional<std::string>(kToken));
                 }},
        StopCase{"BackendRefuses403",
                 [](World& w) {
                   w.sign_in();
                   // The 403 case needs no engine; the session-expired text is the same as for
                   // 401.
                   w.backend.answer(kTranscribePath, 403, "");
                 },
                 kSessionExpired,
                 kBracketOnly,
                 {}},
        StopCase{"BackendOtherStatus",
                 [](World& w) {
                   w.sign_in();
                   // The error text holds the status code with its reason phrase and the
                   // plain-text body.
                   w.backend.answer(kTranscribePath, 500, "oops", "text/plain");
                 },
                 "Backend error (500 Internal Server Error): oops",
                 kBracketOnly,
                 {}},
        StopCase{"BackendUnreachable",
                 [](World& w) { w.sign_in(unreachable_url()); },
                 "Backend request failed: *",
                 kBracketOnly,
                 {}},
        StopCase{"NeitherEngineNorToken", [](World&) {}, kNotConfigured, kBracketOnly, {}},
        StopCase{"EngineError",
                 [](World& w) {
                   w.use_engine();
                   // The engine's own status and body reach the command's error in the same form
                   // as the backend's.
                   w.speech.answer(kSpeechPath, 500, "boom", "text/plain");
                 },
                 "Groq API error (500 Internal Server Error): boom",
                 kBracketOnly,
                 {}},
        StopCase{"EmptyText",
                 [](World& w) {
                   w.sign_in();
                   // Whitespace-only text is treated as no speech: the answer is false, not an
                   // error, and the no-speech event sits inside the bracket.
                   w.backend.answer(kTranscribePath, 200, R"({"data":{"text":"   "}})");
                 },
                 "false",
                 {processing(true), error_event(kNoSpeech), processing(false)},
                 {},
                 {},
                 [](World& w) { EXPECT_EQ(w.backend.count(kImprovePath), 0u); }},
        StopCase{"TextOnlyAtTheTopLevel",
                 [](World& w) {
                   w.sign_in();
                   // With auto-punctuation off no improvement is requested, so the typed text
                   // shows only the trimming and capitalising of " hello world ".
                   w.t.state->settings.lock()->auto_punctuation = false;
                   // The backend may also put the text at the top level instead of under `data`,
                   // and it is still used.
                   w.backend.answer(kTranscribePath, 200, R"({"text":" hello world "})");
                 },
                 "false",
                 kEventsRaw,
                 {"Hello world"},
                 {},
                 [](World& w) { EXPECT_EQ(w.backend.count(kImprovePath), 0u); }},
        StopCase{"EmptyRecording",
                 [](World& w) {
                   w.use_engine();
                   // With no samples at all, nothing is sent to either service and only the
                   // no-speech event is made, without the processing bracket.
                   w.sign_in();
                 },
                 "false",
                 {error_event(kNoSpeech)},
                 {},
                 {},
                 [](World& w) {
                   EXPECT_TRUE(w.speech.requests().empty());
                   EXPECT_TRUE(w.backend.requests().empty());
                 },
                 false},
        // The input fails while the recording runs: what was said before is still typed, and
        // the window learns why the recording ended early (in place of "no speech" when
        // nothing arrived, without the promise of a transcription). A failure while idle is
        // mended by the start and goes unnoticed.
        StopCase{
            "InputLostAfterSpeech",
            [](World& w) { w.use_engine(); },
            "false",
            {error_event(kInputLost), processing(true), words(2), transcription("Hello, world."), processing(false)},
            {"Hello, world."},
            {},
            {},
            true,
            [](World& w) { w.t.host->fail_input("Connection terminated"); }},
        StopCase{"InputLostBeforeAnySpeech",
                 [](World& w) { w.use_engine(); },
                 "false",
                 {error_event(kInputLostNothingRecorded)},
                 {},
                 {},
                 [](World& w) { EXPECT_TRUE(w.speech.requests().empty()); },
                 false,
                 [](World& w) { w.t.host->fail_input("Connection terminated"); }},
        StopCase{"InputLostWhileIdleIsMendedByTheStart",
                 [](World& w) {
                   w.use_engine();
                   // The input fails before the first press; the start reopens it, so the
                   // dictation goes through as if nothing had happened.
                   w.t.host->fail_input("Connection terminated");
                 },
                 "false",
                 kEventsImproved,
                 {"Hello, world."}},
        StopCase{"BackendImprovementRefusedSilently",
                 [](World& w) {
                   w.sign_in();
                   // A refused improvement is not reported: the raw transcript is typed and the
                   // answer stays false.
                   w.backend.answer(kImprovePath, 401, "");
                 },
                 "false",
                 kEventsRaw,
                 {"Hello world"}},
        StopCase{"BackendImprovementErrorSilently",
                 [](World& w) {
                   w.sign_in();
                   w.backend.answer(kImprovePath, 500, "busy");
                 },
                 "false",
                 kEventsRaw,
                 {"Hello world"}},
        StopCase{"OwnKeyImprovementFailsSilently",
                 [](World& w) {
                   w.use_engine();
                   // A body that is not JSON counts as a failed improvement, and the raw
                   // transcript is used in the same way.
                   w.speech.answer(kChatPath, 200, "not json", "text/plain");
                 },
                 "false",
                 kEventsRaw,
                 {"Hello world"}},
        StopCase{
            "TypingFailsTwice",
            [](World& w) {
              w.use_engine();
              // Both attempts fail, so nothing is typed; the error event quotes the whole
              // transcription so the user can still get the text.
              w.t.fail_typing(2, "display gone");
            },
            "false",
            {processing(true), words(2), transcription("Hello, world."),
             error_event("Failed to type text: Failed to type text: display gone. Transcription: \"Hello, world.\""),
             processing(false)},
            {},
            {"Type text FAILED (attempt 1): Failed to type text: display gone",
             "Type text FAILED (attempt 2): Failed to type text: display gone"}},
        StopCase{
            "TypingFailsAfterKeysWentOut",
            [](World& w) {
              w.use_engine();
              // The true argument marks the keys as already sent when the typing fails, so no
              // second attempt is made and the text cannot arrive twice; the verify step counts
              // one attempt.
              w.t.fail_typing(1, "window busy", true);
            },
            "false",
            {processing(true), words(2), transcription("Hello, world."),
             error_event("Failed to type text: Failed to type text: window busy. Transcription: \"Hello, world.\""),
             processing(false)},
            {},
            {"Type text FAILED (attempt 1): Failed to type text: window busy"},
            [](World& w) { EXPECT_EQ(w.t.typing_attempts().size(), 1u); }},
        StopCase{"KeysPressedWhileTyping",
                 [](World& w) {
                   w.use_engine();
                   // Keys pressed by the user during the typing still let the text be typed, but
                   // an error event after the transcription reports them.
                   w.t.press_keys_during_typing(1);
                 },
                 "false",
                 {processing(true), words(2), transcription("Hello, world."), error_event(kKeysPressedWhileTyping),
                  processing(false)},
                 {"Hello, world."}},
        StopCase{"TypingFailsOnce",
                 [](World& w) {
                   w.use_engine();
                   // One failure followed by a successful retry reports nothing to the window;
                   // only the trace records the first attempt.
                   w.t.fail_typing(1, "display gone");
                 },
                 "false",
                 kEventsImproved,
                 {"Hello, world."},
                 {"Type text FAILED (attempt 1): Failed to type text: display gone"}},
        // "Quit" while the command waits for the backend: the answer still arrives here
        // (nothing abandons it in this test), but nothing is counted or typed.
        StopCase{"QuitWhileTranscribingCountsAndTypesNothing",
                 [](World& w) {
                   w.sign_in();
                   w.backend.on(kTranscribePath,
                                [state = w.t.state.get()](const httplib::Request&, httplib::Response& res) {
                                  // Setting `quitting` inside the handler makes the quit arrive
                                  // while the command waits for the transcription.
                                  state->quitting.store(true);
                                  res.set_content(backend_text_answer("hello world"), "application/json");
                                });
                 },
                 "false",
                 {processing(true), transcription("Hello, world."), processing(false)},
                 {},
                 {},
                 [](World& w) {
                   EXPECT_EQ(w.t.state->word_counter.lock()->count, 0u);
                   EXPECT_FALSE(settings::config_get("word_count"));
                   // Nothing is counted, stored or typed, yet the transcription event is still
                   // sent; the expected events have no word count.
                   EXPECT_TRUE(w.t.typing_attempts().empty());
                 }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(ToggleDictation, WarnsOnceWhenTheRecordingHitTheCap) {
  World w;
  w.use_engine();
  w.t.state->settings.lock()->auto_punctuation = false;
  log::Capture log;

  ASSERT_TRUE(toggle_dictation(app::dictation_groups(*w.t.state), w.events).value_or(false));
  // 30 blocks fill the buffer to the cap exactly; the 31st is dropped and raises the flag.
  constexpr std::size_t kBlock = 480'000;
  // 31 × 480,000 = 14,880,000 samples are fed; the first 30 blocks make 14,400,000, and the last
  // is dropped.
  for (int i = 0; i < 31; ++i) w.speak(kBlock);
  ASSERT_TRUE(w.t.state->recording.lock()->recorder.truncated());

  auto stopped = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  // The truncation is the only app log message: one line for this stop, not one for each dropped
  // block.
  EXPECT_EQ(log.messages(log::kApp), std::vector<std::string>{"Recording was truncated at ~5 minute limit"});
  bool warned = false;
  for (const auto& r : log.records())
    if (r.message == "Recording was truncated at ~5 minute limit") warned = r.level == log::Level::warn;
  EXPECT_TRUE(warned);
  // Processed normally, with the capped recording.
  EXPECT_EQ(w.events->emitted(),
            (std::vector<std::string>{processing(true), words(2), transcription("Hello world"), processing(false)}));
  auto files = w.speech.requests().at(0).files;
  ASSERT_TRUE(files.contains("file"));
  // 44 + 2 × `kSampleCap` bytes: the capped recording is sent whole, not cut further.
  EXPECT_EQ(files.find("file")->second.content.size(), 44u + 2u * audio::kSampleCap);

  // A recording under the cap does not warn.
  log.clear();
  ASSERT_TRUE(toggle_dictation(app::dictation_groups(*w.t.state), w.events).value_or(false));
  w.speak();
  // Only the answer's success is checked here; the point is the empty log after it.
  ASSERT_TRUE(toggle_dictation(app::dictation_groups(*w.t.state), w.events));
  EXPECT_TRUE(log.messages(log::kApp).empty());
}

TEST_F(ToggleDictation, AFailedResamplingLeavesTheNextPressAStop) {
  // A device rate of 0 Hz is one the converter refuses.
  World w(0);
  w.use_engine();

  ASSERT_TRUE(toggle_dictation(app::dictation_groups(*w.t.state), w.events).value_or(false));
  w.speak();
  auto failed = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  // The failed resampling is the stop's error, not an event, and no request is made.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to create resampler: ")) << failed.error();
  // The recording still counts as active after the failed stop, so the next press is a stop and
  // not a new start.
  EXPECT_TRUE(w.active());
  EXPECT_TRUE(w.events->emitted().empty());
  EXPECT_TRUE(w.speech.requests().empty());

  // The next press stops again; the samples went with the failed stop.
  auto stopped = toggle_dictation(app::dictation_groups(*w.t.state), w.events);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  EXPECT_FALSE(w.active());
  // The samples were taken by the failed stop, so this stop finds none and reports no speech.
  EXPECT_EQ(w.events->emitted(), std::vector<std::string>{error_event(kNoSpeech)});
}

class BlankImprovementOnWindowRoad : public ScratchHome, public ::testing::WithParamInterface<BlankImprovement> {};

TEST_P(BlankImprovementOnWindowRoad, TypesTheTranscript) {
  World w;
  // The parameter decides how the improvement comes back blank; for each of them the raw
  // transcript is typed.
  answer_blank_improvement(w, GetParam());
  log::Capture log;
  auto answer = w.dictate();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  EXPECT_EQ(w.events->emitted(), kEventsRaw);
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{"Hello world"});
  int warnings = 0;
  for (const auto& r : log.records()) warnings += r.level == log::Level::warn ? 1 : 0;
  // Exactly one warning, whichever way the improvement came back blank.
  EXPECT_EQ(warnings, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, BlankImprovementOnWindowRoad, ::testing::ValuesIn(kBlankImprovements),
                         [](const ::testing::TestParamInfo<BlankImprovement>& info) { return info.param.name; });

class CutOffImprovementOnWindowRoad : public ScratchHome {};

TEST_F(CutOffImprovementOnWindowRoad, TypesTheWholeTranscript) {
  World w;
  const LongDictation d = long_dictation();
  // The improvement answer is cut short, so the whole cleaned transcript is typed instead of the
  // partial text.
  answer_cut_off_improvement(w, d);
  log::Capture log;
  auto answer = w.dictate();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  EXPECT_EQ(w.events->emitted(),
            (std::vector<std::string>{processing(true), words(d.words), transcription(d.cleaned), processing(false)}));
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{d.cleaned});
  // One warning, bearing the log target's name, reports that the improvement was cut off.
  EXPECT_EQ(warnings(log.records()), std::vector<std::string>{"velquorai_lib::whisper: " + kCutOffWarning});
}

}  // namespace
}  // namespace vq::test
