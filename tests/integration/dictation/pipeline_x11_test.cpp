// A whole dictation on a real X display: the final text reaches a GTK text field through the
// X keyboard, with the speech provider on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/pipeline.hpp"
#include "integration/dictation/dictation_fixture.hpp"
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

TEST_F(DictationOnX, TypesTheFinalTextIntoTheFocusedField) {
  FakeSpeechService speech;
  speech.answer(kSpeechPath, 200, speech_answer("um so hello world"));
  // Non-ASCII letters and a line break, as a model may well answer.
  const std::string improved = "So, hello world. Grüße, café!\nDone.";
  speech.answer(kChatPath, 200, chat_answer(improved));

  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();

  DictationState t = make_dictation_state();
  use_x_keyboard(t);
  if (HasFatalFailure()) return;
  t.use_engine(speech.url());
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

}  // namespace
}  // namespace vq::test
