// A dictation whose microphone goes away while the user speaks, on a sound server of the
// test's own: the server dies, or it moves the capture to an output's monitor (what it does
// when a headset is unplugged). What was said before is typed, the window is told that the
// recording stopped early, and nothing the speakers play is taken for speech.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/window_dictation.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "integration/dictation/dictation_fixture.hpp"
#include "lib/log.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "support/own_sound_server.hpp"
#include "support/wave.hpp"

namespace vq::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Road { hotkey, window };
enum class Loss { server_killed, moved_to_monitor };

struct LossCase {
  const char* name;
  Road road;
  Loss loss;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kHotkeyId = 7;

class LostInput : public ScratchHome, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "no sound server (run inside scripts/test-env.sh)";
    speech_ = fs::temp_directory_path() / ("velquor-lost-speech-" + std::to_string(::getpid()) + ".wav");
    ASSERT_EQ(std::system(("espeak-ng -w '" + speech_.string() + "' 'Papa packs five boxes.'").c_str()), 0);
    ASSERT_TRUE(server_.start()) << "the own sound server did not start";
    ASSERT_EQ(::setenv("PULSE_SERVER", server_.address().c_str(), 1), 0);
  }
  void TearDown() override {
    if (!speech_.empty()) fs::remove(speech_);
    ScratchHome::TearDown();
  }

  void play(const std::string& sink) {
    EXPECT_EQ(std::system(("paplay -d " + sink + " '" + speech_.string() + "'").c_str()), 0);
  }

  // The user speaks into the microphone, then the microphone goes away (and, when the capture
  // was moved to the speaker's monitor, the speaker goes on playing).
  void speak_and_lose_the_input(Loss loss) {
    play("virtmic");
    std::this_thread::sleep_for(150ms);
    if (loss == Loss::server_killed) {
      server_.kill_server();
    } else {
      EXPECT_TRUE(server_.move_source_output("VelquorAI", "speaker.monitor"));
      play("speaker");
    }
    // The stop comes after the program has heard of it (no user presses a key that fast).
    const auto heard = [this] {
      for (const auto& message : log_.messages(log::kAudio))
        if (message.starts_with("Audio stream error: ")) return true;
      return false;
    };
    for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(heard()) << "the loss never reached the recorder";
    std::this_thread::sleep_for(150ms);
  }

  // The start, then the stop with its processing, as the hotkey listener runs them.
  void dictate_by_hotkey(DictationState& t, const EventSinkPtr& events, Loss loss) {
    t.state->hotkey_registration.lock()->emplace(hotkey::HotkeyRegistration::unbound(kHotkeyId));
    std::deque<std::function<void()>> script = {[] {}, [&] { speak_and_lose_the_input(loss); }};
    hotkey::ListenerHooks hooks;
    hooks.now = [] { return std::chrono::steady_clock::now(); };
    hooks.play_tone = [](float) {};
    hooks.wait_event = [&](std::chrono::milliseconds) -> std::optional<hotkey_service::HotkeyEvent> {
      if (script.empty()) {
        t.state->quitting = true;
        return std::nullopt;
      }
      script.front()();
      script.pop_front();
      return hotkey_service::HotkeyEvent{kHotkeyId, hotkey_service::HotkeyState::pressed,
                                         std::chrono::steady_clock::now()};
    };
    hooks.process_recording = [&](const EventSinkPtr& app, std::vector<float> samples, bool remove_fillers) {
      dictation::process_recording(app::dictation_groups(*t.state), app, std::move(samples), remove_fillers);
    };
    hotkey::run_hotkey_listener(events, app::listener_groups(*t.state), hooks);
  }

  void dictate_by_window(DictationState& t, const EventSinkPtr& events, Loss loss) {
    auto started = dictation::toggle_dictation(app::dictation_groups(*t.state), events);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(*started);
    speak_and_lose_the_input(loss);
    auto stopped = dictation::toggle_dictation(app::dictation_groups(*t.state), events);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(*stopped);
  }

  OwnSoundServer server_;
  SavedEnv saved_address_{"PULSE_SERVER"};
  log::Capture log_;
  fs::path speech_;
};

TEST_P(LostInput, TypesWhatWasSaidAndTellsTheUser) {
  const LossCase& c = GetParam();
  const Span said = loud_span(read_wav(speech_).samples, 0.02f);
  ASSERT_TRUE(said.found);
  const double said_ms = said.ms(read_wav(speech_).rate);

  FakeSpeechService speech(speech_answer("hello world"), chat_answer("Hello, world."));
  auto recorder = audio::AudioRecorder::create(audio_host::default_host());
  ASSERT_TRUE(recorder) << recorder.error();
  DictationState t{make_test_state(std::move(*recorder), {})};
  t.use_engine(speech.url());
  auto events = std::make_shared<RecordingEvents>();

  if (c.road == Road::hotkey)
    ASSERT_NO_FATAL_FAILURE(dictate_by_hotkey(t, events, c.loss));
  else
    ASSERT_NO_FATAL_FAILURE(dictate_by_window(t, events, c.loss));

  std::vector<std::string> expected = {error_event(kInputLost), processing(true), words(2),
                                       transcription("Hello, world."), processing(false)};
  if (c.road == Road::hotkey) expected.insert(expected.begin(), {"dictation-status true", "dictation-status false"});
  EXPECT_EQ(events->emitted(), expected);
  EXPECT_EQ(t.typed(), std::vector<std::string>{"Hello, world."});

  // The upload holds the speech, whole, and nothing after it.
  ASSERT_EQ(speech.requests().size(), 2u);  // transcription and improvement
  const auto files = speech.requests().at(0).files;
  ASSERT_TRUE(files.contains("file"));
  const Wave sent = parse_wav(files.find("file")->second.content);
  const Span heard = loud_span(sent.samples, 0.02f);
  EXPECT_NEAR(heard.ms(sent.rate), said_ms, 100.0) << "what was said is kept, and no speaker sound was added";
}

INSTANTIATE_TEST_SUITE_P(Losses, LostInput,
                         ::testing::Values(LossCase{"HotkeyServerKilled", Road::hotkey, Loss::server_killed},
                                           LossCase{"WindowServerKilled", Road::window, Loss::server_killed},
                                           LossCase{"HotkeyMovedToMonitor", Road::hotkey, Loss::moved_to_monitor},
                                           LossCase{"WindowMovedToMonitor", Road::window, Loss::moved_to_monitor}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::test
