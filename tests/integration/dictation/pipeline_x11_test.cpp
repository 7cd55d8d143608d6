// A whole dictation on a real X display: the final text reaches a GTK text field through the
// X keyboard, with the speech provider on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/pipeline.hpp"
#include "integration/dictation/dictation_fixture.hpp"
#include "lib/log.hpp"
#include "support/text_window_client.hpp"
#include "text_input/text_input.hpp"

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

}  // namespace
}  // namespace vq::test
