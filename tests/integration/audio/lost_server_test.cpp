// The recorder when the sound server goes away and comes back, goes away for good, moves the
// capture to another source, or runs on a machine with a speaker but no microphone. Each test runs a sound server of
// its own (the same start line as the shared one), so killing it disturbs no other test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recorder.hpp"
#include "lib/log.hpp"
#include "platform/audio_host/pulse_host.hpp"
#include "support/own_sound_server.hpp"
#include "support/wave.hpp"

namespace vq::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Milliseconds between the first and the last loud sample of a recording; 0 when none.
double loud_ms(const std::vector<float>& x) { return test::loud_span(x, 0.02f).ms(kTargetRate); }

class LostServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "no sound server (run inside scripts/test-env.sh)";
    if (const char* v = std::getenv("PULSE_SERVER")) saved_address_ = v;
    speech_ = fs::temp_directory_path() / ("velquor-speech-" + std::to_string(::getpid()) + ".wav");
    ASSERT_EQ(std::system(("espeak-ng -w '" + speech_.string() + "' 'Papa packs five boxes.'").c_str()), 0);
  }
  void TearDown() override {
    if (saved_address_)
      ::setenv("PULSE_SERVER", saved_address_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
    if (!speech_.empty()) fs::remove(speech_);
  }

  // Starts the own server and points this process (the recorder, paplay) at it.
  void start_server(const std::string& options = {}) {
    ASSERT_TRUE(server_.start(options)) << "the own sound server did not start";
    ASSERT_EQ(::setenv("PULSE_SERVER", server_.address().c_str(), 1), 0);
  }

  // Kills the server and waits until the recorder has heard of it (the error reaches it on the
  // sound server's thread a moment later; no user presses a key that fast).
  void kill_server() {
    server_.kill_server();
    for (int i = 0; i < 1000 && !stream_error_logged(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stream_error_logged()) << "the stream never failed";
    log_.clear();
  }

  void play(const std::string& sink) {
    EXPECT_EQ(std::system(("paplay -d " + sink + " '" + speech_.string() + "'").c_str()), 0);
  }

  // One recording with the speech played into the virtual microphone; answers how long the
  // speech in it lasts.
  double dictate(AudioRecorder& recorder) {
    auto started = recorder.start_recording();
    EXPECT_TRUE(started) << started.error();
    play("virtmic");
    std::this_thread::sleep_for(150ms);
    auto out = recorder.stop_and_take_samples();
    EXPECT_TRUE(out) << out.error();
    return out ? loud_ms(*out) : 0.0;
  }

  // How long the speech lasts in its file.
  double said_ms() const {
    const test::Wave said = test::read_wav(speech_);
    return test::loud_span(said.samples, 0.02f).ms(said.rate);
  }

  // Has the server move the capture stream to `source` in the middle of a recording that
  // hears the speech from the microphone before the move and from `then_played` around it:
  // that one already plays when the move comes, so the new source has sound at once.
  // Answers the recording.
  std::vector<float> record_across_a_move(AudioRecorder& recorder, const std::string& source,
                                          const std::string& then_played) {
    auto started = recorder.start_recording();
    EXPECT_TRUE(started) << started.error();
    play("virtmic");
    std::thread playing([&] { play(then_played); });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server_.move_source_output("VelquorAI", source)) << server_.pactl("list source-outputs");
    playing.join();
    std::this_thread::sleep_for(150ms);
    auto out = recorder.stop_and_take_samples();
    EXPECT_TRUE(out) << out.error();
    return out ? std::move(*out) : std::vector<float>();
  }

  bool stream_error_logged() const {
    for (const auto& message : log_.messages(log::kAudio))
      if (message.starts_with("Audio stream error: ")) return true;
    return false;
  }

  test::OwnSoundServer server_;
  log::Capture log_;
  fs::path speech_;
  std::optional<std::string> saved_address_;
};

TEST_F(LostServer, RecordsSpeechAgainAfterTheServerRestarts) {
  start_server();
  auto host = audio_host::make_pulse_host();
  auto recorder = AudioRecorder::create(host);
  ASSERT_TRUE(recorder) << recorder.error();
  const double before = dictate(*recorder);
  ASSERT_GT(before, 500.0) << "the speech is heard while the first server runs";

  const pid_t first = server_.pid();
  ASSERT_NO_FATAL_FAILURE(kill_server());
  start_server();
  ASSERT_NE(server_.pid(), first);

  const double after = dictate(*recorder);
  EXPECT_NEAR(after, before, 50.0) << "the whole speech is heard from the restarted server";
}

TEST_F(LostServer, WithTheServerGoneAStartFails) {
  start_server();
  auto host = audio_host::make_pulse_host();
  auto recorder = AudioRecorder::create(host);
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_NO_FATAL_FAILURE(kill_server());

  auto started = recorder->start_recording();
  ASSERT_FALSE(started) << "a start without a sound server records nothing and must say so";
  EXPECT_EQ(started.error(), "No input device available");
}

// The server moves the capture to the speaker's monitor (what it does when the headset under
// it is unplugged): nothing the speaker plays is recorded, the recording counts as lost, and
// the next start opens the default input again, or finds none when the monitor is all there is.
TEST_F(LostServer, MovedToAMonitorRecordsNothingOfIt) {
  struct Case {
    const char* name;
    const char* default_source_afterwards;
    bool microphone_back;
  };
  const Case cases[] = {
      {"the microphone is still the default", "mic", true},
      {"the monitor became the default", "speaker.monitor", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server();
    {
      auto host = audio_host::make_pulse_host();
      auto recorder = AudioRecorder::create(host);
      ASSERT_TRUE(recorder) << recorder.error();
      log_.clear();

      const auto out = record_across_a_move(*recorder, "speaker.monitor", "speaker");
      EXPECT_NEAR(loud_ms(out), said_ms(), 100.0) << "the speech is kept and nothing of the speaker is added";
      EXPECT_TRUE(recorder->input_lost());
      EXPECT_TRUE(stream_error_logged());

      server_.pactl(std::string("set-default-source ") + c.default_source_afterwards);
      if (c.microphone_back) {
        EXPECT_NEAR(dictate(*recorder), said_ms(), 100.0) << "the microphone is heard again";
        EXPECT_FALSE(recorder->input_lost());
      } else {
        auto started = recorder->start_recording();
        ASSERT_FALSE(started) << "the monitor was taken for a microphone";
        EXPECT_EQ(started.error(), "No input device available");
      }
    }  // the recorder goes before its server
    server_.kill_server();
  }
}

// A move to another microphone is no loss: the recording goes on there.
TEST_F(LostServer, MovedToAnotherMicrophoneKeepsRecording) {
  start_server("--second-microphone");
  auto host = audio_host::make_pulse_host();
  auto recorder = AudioRecorder::create(host);
  ASSERT_TRUE(recorder) << recorder.error();
  log_.clear();

  const auto out = record_across_a_move(*recorder, "mic2", "virtmic2");
  EXPECT_GT(loud_ms(out), 1.5 * said_ms()) << "the speech from both microphones is in the recording";
  EXPECT_FALSE(recorder->input_lost());
  EXPECT_FALSE(stream_error_logged());
}

TEST_F(LostServer, OnlyASpeakerIsNoMicrophone) {
  // The server's default source is then "Monitor of Virtual_Speaker".
  start_server("--no-microphone");
  auto host = audio_host::make_pulse_host();
  ASSERT_NE(host->default_output_device(), nullptr) << "the server answers";
  auto made = AudioRecorder::create(host);
  ASSERT_FALSE(made) << "the speaker's monitor was taken for a microphone";
  EXPECT_EQ(made.error(), "No input device available");
  EXPECT_TRUE(list_input_devices(*host).empty());
}

}  // namespace
}  // namespace vq::audio
