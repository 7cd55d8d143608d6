// process_recording end to end against loopback stand-ins of the speech provider and the
// vendor backend: the events the window sees, the trace lines, the log and what was typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/events.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/word_counter.hpp"
#include "integration/dictation/dictation_fixture.hpp"
#include "lib/log.hpp"
#include "settings/config_store.hpp"

namespace vq::test {
namespace {

using dictation::process_recording;

// The refusal event is expected ahead of any error or result in both the transcription and the
// improvement cases; the improvement cases show that the dictation still goes on after it.
const std::string kAuthExpiredEvent = "auth-expired null";

// Entries of an expected list that end in "*" match any text that begins with the rest.
void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* what) {
  // Lists of different lengths fail at once, before any entry is compared, so a missing or extra
  // event never passes because of a wildcard.
  bool same = actual.size() == expected.size();
  // The loop ends at the first entry that does not match. Each pair goes through matches, so an
  // expected "...failed: *" accepts any actual line that begins with "...failed: ".
  for (std::size_t i = 0; same && i < expected.size(); ++i) same = matches(actual[i], expected[i]);
  // On success nothing is reported. On failure both lists are printed whole, so the one message
  // shows the full difference rather than just its first entry.
  if (same) return;
  std::string shown;
  for (const auto& a : actual) shown += "  " + a + "\n";
  std::string wanted;
  for (const auto& e : expected) wanted += "  " + e + "\n";
  // ADD_FAILURE does not end the test, so the later checks on the trace, the typed text and the
  // verify step still run and report.
  ADD_FAILURE() << what << " differ.\nActual:\n" << shown << "Expected:\n" << wanted;
}

// One dictation's world: the state, both services with their usual answers, the recording.
struct World : ServicesWorld {
  std::size_t backend_requests() const { return backend.requests().size(); }

  // Only the case whose backend answers the transcription but never the improvement sets this; it
  // stays null in every other case.
  std::unique_ptr<HalfBackend> half;
  // One block of 16'000 samples, all 0.1. kSending spells out the same count, so changing the size
  // here also changes every expected "Sending" trace line.
  std::vector<float> samples = std::vector<float>(16'000, 0.1f);
  // Passed straight to process_recording; FillersKeptWithoutTheFlag sets it to false and expects
  // "um" to be typed and counted.
  bool remove_fillers = true;
  // Set by the test from ScratchHome before arrange runs, so a case can block the settings folder
  // by putting a file at this path.
  std::filesystem::path config_folder;
  // The same store the fixture gives the state, so a case can put a token in it and later check
  // that the refusal left it in place.
  std::shared_ptr<secrets::MemoryStore> secrets;
};

// One row of the table: arrange sets up the World, and the three lists plus the optional verify
// say what must come out of a single process_recording call.
struct PipelineCase {
  std::string name;
  std::function<void(World&)> arrange;
  // Compared with expect_lines, so an entry ending in "*" matches by prefix.
  std::vector<std::string> events;  // after the call, in order
  // Compared after without_elapsed, so a measured time is written "<t>", as in
  // kTranscribedHelloWorld; "*" prefixes work here too.
  std::vector<std::string> trace;   // elapsed times as "<t>"
  // Compared exactly with EXPECT_EQ, so no wildcards. An empty list means nothing reached the
  // window, whether typing was never tried or every attempt failed.
  std::vector<std::string> typed;
  // Empty by default and skipped then. When set, it runs after the shared checks and gets the log
  // captured during the call.
  std::function<void(World&, const log::Capture&)> verify = {};
};

// Makes gtest print a case by its name and not as raw bytes.
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

// ScratchHome gives each case its own config_folder and secrets_, so stored statistics and tokens
// from one case never reach the next.
class ProcessRecording : public ScratchHome, public ::testing::WithParamInterface<PipelineCase> {};

// Each case goes through the same steps: arrange, one call with events, trace and log captured,
// then the shared comparisons and the case's own verify.
TEST_P(ProcessRecording, ReportsEveryOutcome) {
  const PipelineCase& c = GetParam();
  // config_folder and secrets are filled in before arrange, because some cases use them there: one
  // blocks the folder, another stores a token.
  World w;
  w.config_folder = config_folder();
  w.secrets = secrets_;
  c.arrange(w);

  // The event recorder and the log capture exist before the call, so they see everything it emits
  // from its first event on.
  auto events = std::make_shared<RecordingEvents>();
  log::Capture log;
  std::vector<std::string> trace;
  {
    // The trace lines are read inside this block, while the capture still exists.
    TraceCapture capture;
    // The samples are moved out, so w.samples is not used after this line.
    process_recording(app::dictation_groups(*w.t.state), events, std::move(w.samples), w.remove_fillers);
    trace = capture.lines();
  }

  // The events and the trace are checked one entry at a time, in order, so an event that arrives
  // early or late fails the case even when the same events all arrive.
  expect_lines(events->emitted(), c.events, "Events");
  expect_lines(without_elapsed(trace), c.trace, "Trace lines");
  EXPECT_EQ(w.t.typed(), c.typed);
  if (c.verify) c.verify(w, log);
}

// The default language is English. LanguageIsTheSettingsCopy changes the setting and expects
// "lang=de" in this line.
const std::string kSending = "Sending 16000 samples (lang=en)...";
const std::string kTranscribedHelloWorld = "Transcribed in <t>: \"hello world\"";

// The usual way through: transcribed, fillers removed (sentence-cased), improved, counted, typed.
const std::vector<std::string> kTypedImproved = {"Hello, world."};
// words(2) counts "Hello world" and comes before the transcription event; only the text differs
// from kEventsRaw, which is the result when no improvement is applied.
const std::vector<std::string> kEventsImproved = {processing(true), words(2), transcription("Hello, world."),
                                                  processing(false)};
const std::vector<std::string> kEventsRaw = {processing(true), words(2), transcription("Hello world"),
                                             processing(false)};

// The stored word statistic.
std::optional<json::Json> stored(const char* key) { return settings::config_get(key); }

// Each case becomes its own test named after its name field, so a failure names the outcome it
// broke.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProcessRecording,
    ::testing::Values(
        PipelineCase{"EmptyBlockOnlyBracketsTheCall",
                     [](World& w) {
                       // An empty recording with both an engine and a token: the call must only
                       // open and close processing, with no request to either service.
                       w.use_engine();
                       w.sign_in();
                       w.samples.clear();
                     },
                     {processing(true), processing(false)},
                     {},
                     {},
                     [](World& w, const log::Capture& log) {
                       // Neither service is contacted when there are no samples.
                       EXPECT_TRUE(w.speech.requests().empty());
                       EXPECT_EQ(w.backend_requests(), 0u);
                       // An empty recording is not an error: every log record must be below error
                       // level.
                       for (const auto& r : log.records()) EXPECT_NE(r.level, log::Level::error) << r.message;
                     }},
        PipelineCase{"NeitherEngineNorToken",
                     [](World&) {},
                     {processing(true), error_event(kNotConfigured), processing(false)},
                     {kSending, "Transcription FAILED: " + kNotConfigured},
                     {}},
        PipelineCase{"EngineError",
                     [](World& w) {
                       w.use_engine();
                       // The error shown to the window holds both the status line and the body, as
                       // the expected event spells out.
                       w.speech.answer(kSpeechPath, 500, "boom", "text/plain");
                     },
                     {processing(true), error_event("Groq API error (500 Internal Server Error): boom"),
                      processing(false)},
                     {kSending, "Transcription FAILED: Groq API error (500 Internal Server Error): boom"},
                     {}},
        PipelineCase{"BackendRefuses401",
                     [](World& w) {
                       // The token is also placed in the secret store, so the verify step can show
                       // that the refusal removed it from neither the state nor the store.
                       w.sign_in();
                       (void)w.secrets->store("auth_token", kToken);
                       // The JSON body of the refusal has no effect on the message: the window
                       // gets the fixed "Session expired" text.
                       w.backend.answer(kTranscribePath, 401, R"({"error":"expired"})");
                     },
                     {processing(true), kAuthExpiredEvent, error_event("Session expired. Please log in again."),
                      processing(false)},
                     {kSending, "Transcription FAILED: Session expired. Please log in again."},
                     {},
                     [](World& w, const log::Capture&) {
                       // Reported, not cleared: the next dictation tries the same token.
                       EXPECT_EQ(w.t.state->auth.lock()->auth_token, std::optional<std::string>(kToken));
                       // The stored secret is left as it was.
                       EXPECT_EQ(w.secrets->contents().at("auth_token"), kToken);
                       // The refused request did carry the token as a bearer header, so the
                       // refusal is the backend's answer to that very token.
                       EXPECT_EQ(w.backend.requests().at(0).authorization, std::string("Bearer ") + kToken);
                     }},
        PipelineCase{"BackendRefuses403",
                     [](World& w) {
                       // 403 with an empty body is handled just like 401: the same refusal event
                       // and the same message.
                       w.sign_in();
                       w.backend.answer(kTranscribePath, 403, "");
                     },
                     {processing(true), kAuthExpiredEvent, error_event("Session expired. Please log in again."),
                      processing(false)},
                     {kSending, "Transcription FAILED: Session expired. Please log in again."},
                     {},
                     [](World& w, const log::Capture&) {
                       // As with 401, the token stays in the state after the refusal.
                       EXPECT_EQ(w.t.state->auth.lock()->auth_token, std::optional<std::string>(kToken));
                     }},
        PipelineCase{"BackendOtherStatus",
                     [](World& w) {
                       // Any other status from the backend is reported with its status line and
                       // body, and no auth event is sent.
                       w.sign_in();
                       w.backend.answer(kTranscribePath, 500, "oops", "text/plain");
                     },
                     {processing(true), error_event("Backend error (500 Internal Server Error): oops"),
                      processing(false)},
                     {kSending, "Transcription FAILED: Backend error (500 Internal Server Error): oops"},
                     {}},
        PipelineCase{"BackendUnreachable",
                     [](World& w) { w.sign_in(unreachable_url()); },
                     {processing(true), "dictation-error \"Backend transcribe request failed: *", processing(false)},
                     {kSending, "Transcription FAILED: Backend transcribe request failed: *"},
                     {}},
        PipelineCase{"EngineHearsNothing",
                     [](World& w) {
                       // A transcript of only spaces counts as no speech: the error is kNoSpeech
                       // and the trace says the transcription was empty.
                       w.use_engine();
                       // The chat path is never called, so an empty transcript never reaches the
                       // improvement.
                       w.speech.answer(kSpeechPath, 200, speech_answer("  "));
                     },
                     {processing(true), error_event(kNoSpeech), processing(false)},
                     {kSending, "Empty transcription (<t>)"},
                     {},
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.speech.count(kChatPath), 0u); }},
        PipelineCase{"BackendAnswerNotJson",
                     [](World& w) {
                       // A 200 answer that is not JSON gives the same no-speech result as a blank
                       // transcript, not an error that carries the body.
                       w.sign_in();
                       // The backend's improve path is not contacted afterwards.
                       w.backend.answer(kTranscribePath, 200, "<html>hello</html>", "text/html");
                     },
                     {processing(true), error_event(kNoSpeech), processing(false)},
                     {kSending, "Empty transcription (<t>)"},
                     {},
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.backend.count(kImprovePath), 0u); }},
        PipelineCase{"OnlyFillerWords",
                     [](World& w) {
                       // Every word is a filler: filler removal leaves "" for the transcription
                       // event, with no words event and no error.
                       w.use_engine();
                       w.speech.answer(kSpeechPath, 200, speech_answer("um uh"));
                     },
                     {processing(true), transcription(""), processing(false)},
                     {kSending, "Transcribed in <t>: \"um uh\""},
                     {},
                     [](World& w, const log::Capture&) {
                       // An empty text is not improved, not typed and not counted, so no
                       // word_count is stored.
                       EXPECT_EQ(w.speech.count(kChatPath), 0u);
                       EXPECT_TRUE(w.t.typing_attempts().empty());
                       EXPECT_FALSE(stored("word_count"));
                     }},
        PipelineCase{"OwnKeyTranscribesAndImproves",
                     [](World& w) { w.use_engine(); },
                     kEventsImproved,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     kTypedImproved,
                     [](World& w, const log::Capture&) {
                       // The improvement gets the text after filler removal and sentence casing.
                       ASSERT_EQ(w.speech.count(kChatPath), 1u);
                       EXPECT_NE(w.speech.requests().at(1).body.find(R"("content":"Hello world")"), std::string::npos);
                       // The count is stored together with the current month, and the in-memory
                       // counter agrees at 2.
                       EXPECT_EQ(stored("word_count"), json::Json(2));
                       EXPECT_EQ(stored("word_count_month"), json::Json(dictation::current_month()));
                       auto counter = w.t.state->word_counter.lock();
                       EXPECT_EQ(counter->count, 2u);
                     }},
        PipelineCase{"LanguageIsTheSettingsCopy",
                     [](World& w) {
                       // The language comes from the settings when the call runs. With
                       // auto_punctuation off, the case expects no chat request and the raw text
                       // is typed.
                       w.use_engine();
                       w.t.state->settings.lock()->language = "de";
                       w.t.state->settings.lock()->auto_punctuation = false;
                     },
                     kEventsRaw,
                     {"Sending 16000 samples (lang=de)...", kTranscribedHelloWorld},
                     {"Hello world"},
                     [](World& w, const log::Capture&) {
                       // The upload's "language" field carries the settings value, "de".
                       auto files = w.speech.requests().at(0).files;
                       ASSERT_TRUE(files.contains("language"));
                       EXPECT_EQ(files.find("language")->second.content, "de");
                       EXPECT_EQ(w.speech.count(kChatPath), 0u);
                     }},
        PipelineCase{"OwnKeyImprovementFails",
                     [](World& w) {
                       // The chat answers 200 but not with JSON: the trace records the failure and
                       // the raw transcript is still typed, with no error event.
                       w.use_engine();
                       w.speech.answer(kChatPath, 200, "not json", "text/plain");
                     },
                     kEventsRaw,
                     {kSending, kTranscribedHelloWorld, "LLM improvement failed: Failed to parse LLM response"},
                     {"Hello world"}},
        PipelineCase{"FillersKeptWithoutTheFlag",
                     [](World& w) {
                       // Without the flag "um" is kept, so three words are counted and typed;
                       // auto_punctuation is off, so no improvement changes the text.
                       w.use_engine();
                       w.remove_fillers = false;
                       w.t.state->settings.lock()->auto_punctuation = false;
                       w.speech.answer(kSpeechPath, 200, speech_answer("um hello there"));
                     },
                     {processing(true), words(3), transcription("um hello there"), processing(false)},
                     {kSending, "Transcribed in <t>: \"um hello there\""},
                     {"um hello there"}},
        PipelineCase{"BackendTranscribesAndImproves",
                     [](World& w) { w.sign_in(w.backend.url() + "//"); },
                     kEventsImproved,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     kTypedImproved,
                     [](World& w, const log::Capture&) {
                       // The token's backend URL ends in "//" here, and the requests still arrive
                       // at exactly the transcribe and improve paths.
                       auto seen = w.backend.requests();
                       ASSERT_EQ(seen.size(), 2u);
                       EXPECT_EQ(seen[0].path, kTranscribePath);
                       EXPECT_EQ(seen[1].path, kImprovePath);
                       // The improve body is JSON holding only the cleaned transcript.
                       EXPECT_EQ(seen[1].body, R"({"text":"Hello world"})");
                       // The improve call carries the same bearer token as the transcription.
                       EXPECT_EQ(seen[1].authorization, std::string("Bearer ") + kToken);
                       // With only a token set, the speech provider is never contacted.
                       EXPECT_TRUE(w.speech.requests().empty());
                     }},
        PipelineCase{"BackendImprovementOtherStatus",
                     [](World& w) {
                       // The improve path answers 500: the raw text is typed, and the trace still
                       // prints "Improved:" with that unchanged text.
                       w.sign_in();
                       w.backend.answer(kImprovePath, 500, "busy", "text/plain");
                     },
                     kEventsRaw,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello world\""},
                     {"Hello world"},
                     [](World&, const log::Capture& log) {
                       // The fallback is logged exactly once, under the app target, with the
                       // status and no body.
                       EXPECT_EQ(log.messages(log::kApp),
                                 std::vector<std::string>{"Backend improve error (500 Internal Server Error), using raw"});
                     }},
        PipelineCase{"BackendImprovementGetsNoAnswer",
                     [](World& w) {
                       // This backend answers the transcription with "hello world" but gives no
                       // answer to the improvement.
                       w.half = std::make_unique<HalfBackend>(backend_text_answer("hello world"));
                       w.sign_in(w.half->url());
                     },
                     kEventsRaw,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello world\""},
                     {"Hello world"},
                     [](World& w, const log::Capture& log) {
                       // Both paths were requested, in order, so the improvement really was
                       // attempted before the fallback.
                       EXPECT_EQ(w.half->paths(), (std::vector<std::string>{kTranscribePath, kImprovePath}));
                       auto warnings = log.messages(log::kApp);
                       // Exactly one app warning, starting with the request-failure text; what
                       // follows it is not fixed.
                       ASSERT_EQ(warnings.size(), 1u);
                       EXPECT_TRUE(warnings[0].starts_with("Backend improve request failed: ")) << warnings[0];
                     }},
        PipelineCase{"BackendImprovementRefused401",
                     [](World& w) {
                       // A 401 on the improvement sends the refusal event but does not stop the
                       // dictation: the raw text is counted, shown and typed.
                       w.sign_in();
                       // No app warning is logged for this refusal, unlike the 500 case.
                       w.backend.answer(kImprovePath, 401, "");
                     },
                     {processing(true), kAuthExpiredEvent, words(2), transcription("Hello world"), processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello world\""},
                     {"Hello world"},
                     [](World&, const log::Capture& log) { EXPECT_TRUE(log.messages(log::kApp).empty()); }},
        PipelineCase{"BackendImprovementRefused403",
                     [](World& w) {
                       // 403 on the improvement gives the same events and typed text as 401.
                       w.sign_in();
                       w.backend.answer(kImprovePath, 403, "");
                     },
                     {processing(true), kAuthExpiredEvent, words(2), transcription("Hello world"), processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello world\""},
                     {"Hello world"}},
        PipelineCase{"StatisticCannotBeWritten",
                     [](World& w) {
                       // The statistic cannot be saved, yet the events, trace and typed text all
                       // stay as in a normal run.
                       w.use_engine();
                       // A file where the settings folder belongs: config.json cannot be written.
                       std::filesystem::create_directories(w.config_folder.parent_path());
                       // A plain file at the settings folder's path means no config.json can be
                       // created below it.
                       std::ofstream(w.config_folder) << "x";
                     },
                     kEventsImproved,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     kTypedImproved,
                     [](World& w, const log::Capture&) {
                       // The in-memory counter still counts the 2 words even though nothing was
                       // stored.
                       EXPECT_EQ(w.t.state->word_counter.lock()->count, 2u);
                       EXPECT_FALSE(stored("word_count"));
                     }},
        PipelineCase{"TypingFailsOnce",
                     [](World& w) {
                       // The first typing attempt fails and the second succeeds: the window sees
                       // no error, and the trace keeps the failed attempt.
                       w.use_engine();
                       w.t.fail_typing(1, "display gone");
                     },
                     kEventsImproved,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\"",
                      "Type text FAILED (attempt 1): Failed to type text: display gone"},
                     kTypedImproved,
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.t.typing_attempts().size(), 2u); }},
        PipelineCase{"TypingFailsTwice",
                     [](World& w) {
                       // Both attempts fail. The error event holds the failure and the
                       // transcription, nothing is typed, and there is no third attempt.
                       w.use_engine();
                       w.t.fail_typing(2, "display gone");
                     },
                     {processing(true), words(2), transcription("Hello, world."),
                      error_event("Failed to type text: Failed to type text: display gone. Transcription: \"Hello, "
                                  "world.\""),
                      processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\"",
                      "Type text FAILED (attempt 1): Failed to type text: display gone",
                      "Type text FAILED (attempt 2): Failed to type text: display gone"},
                     {},
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.t.typing_attempts().size(), 2u); }},
        // A typing that had sent keys when it failed is not started again: the window may still
        // read them (a busy one reads late), and the text would arrive twice.
        PipelineCase{"TypingFailsAfterKeysWentOut",
                     [](World& w) {
                       // The third argument marks that keys had already gone out when attempt 1
                       // failed, so the case expects one attempt and an error that holds the
                       // transcription.
                       w.use_engine();
                       // Compare TypingFailsOnce: the same failure without keys sent leads to a
                       // second attempt.
                       w.t.fail_typing(1, "window busy", true);
                     },
                     {processing(true), words(2), transcription("Hello, world."),
                      error_event("Failed to type text: Failed to type text: window busy. Transcription: \"Hello, "
                                  "world.\""),
                      processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\"",
                      "Type text FAILED (attempt 1): Failed to type text: window busy"},
                     {},
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.t.typing_attempts().size(), 1u); }},
        // Keys pressed while the text was typed: the text is not typed again (the part that
        // arrived would be doubled); the window is told it may be incomplete.
        PipelineCase{"KeysPressedWhileTyping",
                     [](World& w) {
                       // Keys pressed during the only attempt: the text counts as typed, and
                       // kKeysPressedWhileTyping follows the transcription event.
                       w.use_engine();
                       w.t.press_keys_during_typing(1);
                     },
                     {processing(true), words(2), transcription("Hello, world."), error_event(kKeysPressedWhileTyping),
                      processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     kTypedImproved,
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.t.typing_attempts().size(), 1u); }},
        PipelineCase{"TypingFailsOnceThenKeysPressedWhileRetyping",
                     [](World& w) {
                       // Attempt 1 fails with nothing sent, and keys are pressed during attempt 2:
                       // two attempts, then the warning instead of a third attempt.
                       w.use_engine();
                       w.t.fail_typing(1, "display gone");
                       // Set together with the failure, the keys are expected on the second
                       // attempt, as the two typing attempts show.
                       w.t.press_keys_during_typing(1);
                     },
                     {processing(true), words(2), transcription("Hello, world."), error_event(kKeysPressedWhileTyping),
                      processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\"",
                      "Type text FAILED (attempt 1): Failed to type text: display gone"},
                     kTypedImproved,
                     [](World& w, const log::Capture&) { EXPECT_EQ(w.t.typing_attempts().size(), 2u); }},
        PipelineCase{"OwnKeyEngineWinsOverToken",
                     [](World& w) {
                       // With both an engine and a token set, the own key is used for both the
                       // transcription and the improvement, and the backend gets nothing.
                       w.use_engine();
                       w.sign_in();
                     },
                     kEventsImproved,
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     kTypedImproved,
                     [](World& w, const log::Capture&) {
                       // One request to each speech path, and none to the backend.
                       EXPECT_EQ(w.backend_requests(), 0u);
                       EXPECT_EQ(w.speech.count(kSpeechPath), 1u);
                       EXPECT_EQ(w.speech.count(kChatPath), 1u);
                     }},
        // "Quit" while a request is under way: the answers still arrive here (nothing abandons
        // them in this test), but the dictation neither counts nor types.
        PipelineCase{"QuitWhileTranscribingCountsAndTypesNothing",
                     [](World& w) {
                       // The transcription handler sets quitting while the request is still open,
                       // then answers normally.
                       w.use_engine();
                       w.speech.on(kSpeechPath, [state = w.t.state.get()](const httplib::Request&, httplib::Response& res) {
                         state->quitting.store(true);
                         // The answer still arrives, so the transcription event and the trace
                         // lines appear, but the expected events lack words(2).
                         res.set_content(speech_answer("hello world"), "application/json");
                       });
                     },
                     {processing(true), transcription("Hello, world."), processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     {},
                     [](World& w, const log::Capture&) {
                       // Nothing is counted, stored or typed once quitting is set.
                       EXPECT_EQ(w.t.state->word_counter.lock()->count, 0u);
                       EXPECT_FALSE(stored("word_count"));
                       EXPECT_TRUE(w.t.typing_attempts().empty());
                     }},
        PipelineCase{"QuitWhileImprovingCountsAndTypesNothing",
                     [](World& w) {
                       // The same as above on the backend, with quitting set during the
                       // improvement request.
                       w.sign_in();
                       w.backend.on(kImprovePath, [state = w.t.state.get()](const httplib::Request&, httplib::Response& res) {
                         state->quitting.store(true);
                         // The improved text is still shown to the window, yet nothing is counted
                         // or typed.
                         res.set_content(backend_improved_answer("Hello, world."), "application/json");
                       });
                     },
                     {processing(true), transcription("Hello, world."), processing(false)},
                     {kSending, kTranscribedHelloWorld, "Improved: \"Hello, world.\""},
                     {},
                     [](World& w, const log::Capture&) {
                       // Counter, stored statistic and typing attempts all stay empty, as in the
                       // transcription case.
                       EXPECT_EQ(w.t.state->word_counter.lock()->count, 0u);
                       EXPECT_FALSE(stored("word_count"));
                       EXPECT_TRUE(w.t.typing_attempts().empty());
                     }}),
    [](const ::testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// Each parameter is one kind of blank improvement answer from kBlankImprovements.
class BlankImprovementOnHotkeyRoad : public ScratchHome, public ::testing::WithParamInterface<BlankImprovement> {};

// A status-200 improvement with nothing in it must not swallow the dictation: the transcript is
// typed and a warning says why it was not improved.
TEST_P(BlankImprovementOnHotkeyRoad, TypesTheTranscript) {
  // World starts with its usual services; answer_blank_improvement sets them up for the given
  // parameter.
  World w;
  answer_blank_improvement(w, GetParam());
  auto events = std::make_shared<RecordingEvents>();
  log::Capture log;
  // No trace is captured here; only the events, the typed text and the log are checked.
  process_recording(app::dictation_groups(*w.t.state), events, std::move(w.samples), w.remove_fillers);

  // The result is exactly the raw run: the blank improvement brings no error event.
  EXPECT_EQ(events->emitted(), kEventsRaw);
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{"Hello world"});
  // All warn-level records are counted, whatever their target; exactly one is expected.
  int warnings = 0;
  for (const auto& r : log.records()) warnings += r.level == log::Level::warn ? 1 : 0;
  EXPECT_EQ(warnings, 1);
}

// Each blank answer becomes its own test, named after the parameter's name field.
INSTANTIATE_TEST_SUITE_P(Answers, BlankImprovementOnHotkeyRoad, ::testing::ValuesIn(kBlankImprovements),
                         [](const ::testing::TestParamInfo<BlankImprovement>& info) { return info.param.name; });

// A fixture with no parameters, so the long dictation is built in the test itself.
class CutOffImprovementOnHotkeyRoad : public ScratchHome {};

// The model's token limit ended the improvement of a long dictation half-way: the part that came
// back must not stand in for the whole.
TEST_F(CutOffImprovementOnHotkeyRoad, TypesTheWholeTranscript) {
  // d holds the long dictation's word count and cleaned text, which the test compares against.
  World w;
  const LongDictation d = long_dictation();
  // The improvement answer is cut off part way through the dictation.
  answer_cut_off_improvement(w, d);
  auto events = std::make_shared<RecordingEvents>();
  log::Capture log;
  // The call gets the samples and filler flag the World was set up with.
  process_recording(app::dictation_groups(*w.t.state), events, std::move(w.samples), w.remove_fillers);

  // The cleaned transcript is shown and counted in full, and no error event is sent.
  EXPECT_EQ(events->emitted(),
            (std::vector<std::string>{processing(true), words(d.words), transcription(d.cleaned), processing(false)}));
  // The whole cleaned text is typed, not the part the improvement sent back.
  EXPECT_EQ(w.t.typed(), std::vector<std::string>{d.cleaned});
  // Exactly one warning, with its target prefix, says the improvement was cut off.
  EXPECT_EQ(warnings(log.records()), std::vector<std::string>{"velquorai_lib::whisper: " + kCutOffWarning});
}

}  // namespace
}  // namespace vq::test
