// Whole dictations on a real X display: the final text reaches a typing target (a GTK text
// field, a bare Xlib window) through the X keyboard, with the speech provider on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/finish.hpp"
#include "dictation/pipeline.hpp"
#include "integration/dictation/dictation_fixture.hpp"
#include "lib/log.hpp"
#include "platform/keystrokes/x11_keyboard.hpp"
#include "platform/unicode/unicode.hpp"
#include "support/text_window_client.hpp"
#include "support/typing_texts.hpp"
#include "text_input/text_input.hpp"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/keymap_snapshot.hpp"

namespace vq::test {
namespace {

class DictationOnX : public ScratchHome {
 protected:
  void SetUp() override {
    if (std::getenv("VQ_TEST_X") == nullptr) GTEST_SKIP() << "needs the X server of scripts/test-env.sh (VQ_TEST_X)";
    ScratchHome::SetUp();
  }
};

// Builds the state with the real X keyboard in place of the fake one.
void use_x_keyboard(DictationState& t) {
  auto input = text_input::init_text_input();
  ASSERT_TRUE(input) << input.error();
  t.state->recording.lock()->text_input = std::move(*input);
}

// A state with the real X keyboard and the own-key engine talking to `speech`.
DictationState x_state(const FakeSpeechService& speech) {
  DictationState t = make_dictation_state();
  use_x_keyboard(t);
  t.use_engine(speech.url());
  return t;
}

TEST_F(DictationOnX, TypesTheFinalTextIntoTheFocusedField) {
  FakeSpeechService speech;
  speech.answer(kSpeechPath, 200, speech_answer("um so hello world"));
  // Non-ASCII letters and a line break, as a model may well answer.
  const std::string improved = "So, hello world. Grüße, café!\nDone.";
  speech.answer(kChatPath, 200, chat_answer(improved));

  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();

  DictationState t = x_state(speech);
  if (HasFatalFailure()) return;
  auto events = std::make_shared<RecordingEvents>();

  dictation::process_recording(app::dictation_groups(*t.state), events, std::vector<float>(16'000, 0.1f), true);

  EXPECT_EQ(window.wait_for(improved), improved);
  auto emitted = events->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back(), "dictation-processing false");
  for (const auto& e : emitted) EXPECT_FALSE(e.starts_with("dictation-error")) << e;
  // The improvement was asked for the text without its filler words.
  ASSERT_EQ(speech.count(kChatPath), 1u);
  EXPECT_NE(speech.requests().at(1).body.find(R"("content":"So hello world")"), std::string::npos)
      << speech.requests().at(1).body;
}

// "Quit" while the text waits for a window that does not read its keys: the quit path sets
// `quitting` and then takes the `recording` lock that the typing holds. It gets the lock at
// once, not after the wait for the window, and nothing reports a typing failure.
TEST_F(DictationOnX, QuitDoesNotWaitForAWindowThatDoesNotReadItsKeys) {
  using namespace std::chrono_literals;
  FakeSpeechService speech;
  const std::string text = "Grüße aus Αθήνα.";
  speech.answer(kSpeechPath, 200, speech_answer(text));

  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();
  DictationState t = x_state(speech);
  if (HasFatalFailure()) return;
  t.state->settings.lock()->auto_punctuation = false;
  auto events = std::make_shared<RecordingEvents>();
  log::Capture log;
  TraceCapture trace;

  window.suspend();
  auto groups = app::dictation_groups(*t.state);
  std::thread dictation([&] { dictation::process_recording(groups, events, std::vector<float>(16'000, 0.1f), true); });
  for (auto until = std::chrono::steady_clock::now() + 10s;
       log.messages(log::kTextInput).empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(log.messages(log::kTextInput).empty()) << "the typing did not begin";
  std::this_thread::sleep_for(300ms);  // the keys are out; the typing waits for the window

  const auto asked = std::chrono::steady_clock::now();
  t.state->quitting.store(true);
  { auto recording = t.state->recording.lock(); }
  const auto took = std::chrono::steady_clock::now() - asked;
  dictation.join();
  window.resume();

  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (const auto& e : events->emitted()) EXPECT_FALSE(e.starts_with("dictation-error")) << e;
  for (const auto& line : trace.lines()) EXPECT_FALSE(line.starts_with("Type text FAILED")) << line;
}

// How the typing's failure event ends: the whole text, quoted inside the message.
std::string ends_with_the_text(const std::string& text) {
  const std::string quoted = q(text);
  return ". Transcription: \\\"" + quoted.substr(1, quoted.size() - 2) + "\\\"\"";
}

// The "dictation-error" events among `events`.
std::vector<std::string> typing_errors(const RecordingEvents& events) {
  std::vector<std::string> errors;
  for (const auto& e : events.emitted())
    if (e.starts_with("dictation-error")) errors.push_back(e);
  return errors;
}

// A typing target that answers pings (a GTK field) and one that does not (a bare Xlib window).
struct BusyTarget {
  const char* name;
  const char* program;
  bool answers_pings;
};

// How long the window reads nothing from the moment the dictation is under way; 0: until the
// dictation has ended.
struct BusyFor {
  const char* name;
  int seconds;
};

// An application that does not read its keys for a while when the text comes (busy, swapping,
// hung for good): the dictation's text reaches it at most once, and exactly once it reads again.
// A window that answers pings but has not read within the typing's limit is told about once,
// with the whole text. After the next typing the keyboard is as it was.
TEST_F(DictationOnX, ABusyWindowGetsTheTextAtMostOnce) {
  using namespace std::chrono_literals;
  const std::string text = "Déjà vu in Zürich — naïve café, Grüße aus Αθήνα.";
  const BusyTarget targets[] = {{"Gtk", VQ_TEXT_WINDOW_PROGRAM, true}, {"Xlib", VQ_BARE_WINDOW_PROGRAM, false}};
  const BusyFor busy[] = {{"5 s", 5}, {"20 s", 20}, {"for good", 0}};
  for (const auto& target : targets) {
    for (const auto& [busy_name, seconds] : busy) {
      SCOPED_TRACE(std::string(target.name) + ", busy " + busy_name);
      FakeSpeechService speech;
      speech.answer(kSpeechPath, 200, speech_answer(text));
      test::TextWindow window(target.program);
      ASSERT_TRUE(window.ok()) << window.error();
      ASSERT_TRUE(window.clear());
      DictationState t = x_state(speech);
      if (HasFatalFailure()) return;
      t.state->settings.lock()->auto_punctuation = false;
      auto events = std::make_shared<RecordingEvents>();
      TraceCapture trace;
      const auto before = snapshot_keymap();

      window.suspend();
      std::thread wake;
      if (seconds > 0)
        wake = std::thread([&window, seconds] {
          std::this_thread::sleep_for(std::chrono::seconds(seconds));
          window.resume();
        });
      dictation::process_recording(app::dictation_groups(*t.state), events, std::vector<float>(16'000, 0.1f), false);
      if (wake.joinable()) wake.join();
      window.resume();

      const std::string arrived = window.wait_for(text);
      EXPECT_LE(unicode::count_chars(arrived), unicode::count_chars(text)) << "arrived: " << arrived;
      EXPECT_EQ(arrived, text);
      const bool told = target.answers_pings && seconds != 5;
      const auto errors = typing_errors(*events);
      if (told) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("dictation-error \"Failed to type text: Failed to type text: ")) << errors[0];
        EXPECT_TRUE(errors[0].ends_with(ends_with_the_text(text))) << errors[0];
      } else {
        EXPECT_TRUE(errors.empty()) << errors.front();
      }
      for (const auto& line : trace.lines()) EXPECT_FALSE(line.starts_with("Type text FAILED (attempt 2)")) << line;

      ASSERT_TRUE(window.clear());
      ASSERT_TRUE(text_input::type_text(t.state->recording.lock()->text_input, "z"));
      EXPECT_EQ(window.wait_for("z"), "z");
      EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
    }
  }
}

// A shortcut pressed during the typing moves the focus to another application, which then
// reads nothing: the typing stops and fails once the wait for that window runs out, and no
// second attempt sends the text after the focus. At most the run of keys in flight when the
// focus moved reaches the other window.
TEST_F(DictationOnX, TextDoesNotFollowAMovedFocusIntoABusyWindow) {
  test::TextWindow other(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(other.ok()) << other.error();
  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(window.clear());
  ASSERT_TRUE(other.clear());
  const std::string text = letters_in_rounds();
  FakeSpeechService speech;
  DictationState t = x_state(speech);
  if (HasFatalFailure()) return;
  auto events = std::make_shared<RecordingEvents>();
  TraceCapture trace;

  std::thread user([&other] {
    Display* own = XOpenDisplay(nullptr);
    const KeyCode keys[] = {XKeysymToKeycode(own, XK_Control_L), XKeysymToKeycode(own, XK_Shift_L)};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (KeyCode code : keys) XTestFakeKeyEvent(own, code, True, CurrentTime);
    XSync(own, False);
    other.focus();
    other.suspend();
    for (KeyCode code : keys) XTestFakeKeyEvent(own, code, False, CurrentTime);
    XCloseDisplay(own);
  });
  dictation::type_with_retry(app::dictation_groups(*t.state), events, text, std::chrono::steady_clock::now());
  user.join();
  other.resume();

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // for keys the other window reads late
  auto reached_other = other.keys();
  ASSERT_TRUE(reached_other);
  EXPECT_LE(unicode::count_chars(*reached_other), keystrokes::kCharactersPerRun)
      << "keys that followed the focus: " << *reached_other;
  const auto errors = typing_errors(*events);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(ends_with_the_text(text))) << errors[0].substr(0, 200);
  for (const auto& line : trace.lines()) EXPECT_FALSE(line.starts_with("Type text FAILED (attempt 2)")) << line;
}

}  // namespace
}  // namespace vq::test
