// The recorder when the sound server goes away and comes back, goes away for good, or runs on
// a machine with a speaker but no microphone. Each test runs a sound server of its own (the
// same start line as the shared one), so killing it disturbs no other test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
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

namespace vq::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Milliseconds between the first and the last sample louder than the threshold; 0 when none.
double loud_ms(const std::vector<float>& x) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) > 0.02f) {
      if (!first) first = i;
      last = i;
    }
  return first ? 1000.0 * double(last - *first) / kTargetRate : 0.0;
}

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
    const auto told = [this] {
      for (const auto& message : log_.messages(log::kAudio))
        if (message.starts_with("Audio stream error: ")) return true;
      return false;
    };
    for (int i = 0; i < 1000 && !told(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(told()) << "the stream never failed";
    log_.clear();
  }

  // One recording with the speech played into the virtual microphone; answers how long the
  // speech in it lasts.
  double dictate(AudioRecorder& recorder) {
    auto started = recorder.start_recording();
    EXPECT_TRUE(started) << started.error();
    EXPECT_EQ(std::system(("paplay -d virtmic '" + speech_.string() + "'").c_str()), 0);
    std::this_thread::sleep_for(150ms);
    auto out = recorder.stop_and_take_samples();
    EXPECT_TRUE(out) << out.error();
    return out ? loud_ms(*out) : 0.0;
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
