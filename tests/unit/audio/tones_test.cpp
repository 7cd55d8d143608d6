// The feedback tone: its frames, and the tone thread over the fake host.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/tones.hpp"
#include "support/fake_audio_host.hpp"

namespace vq {
namespace {

using test::FakeAudioHost;

// The tone's level at frame i, worked out independently in double precision.
double expected_frame(std::uint64_t i, double rate, double hz, std::uint64_t total, std::uint64_t fade) {
  // Every frame from total onward is silent.
  if (i >= total) return 0.0;
  // A sine at amplitude 0.03.
  double v = std::sin(2.0 * M_PI * hz * i / rate) * 0.03;
  // The fade-in scales by i / fade. The fade-out applies only above total - fade, so that frame is
  // still at full level and the last frame is 1/fade of full.
  if (i < fade)
    v *= static_cast<double>(i) / fade;
  else if (i > total - fade)
    v *= static_cast<double>(total - i) / fade;
  return v;
}

std::vector<float> render(ToneState& state, std::size_t samples) {
  // Prefilling with 99 exposes any sample the callback leaves unwritten.
  std::vector<float> block(samples, 99.0f);
  tone_data_callback(state, block);
  return block;
}

TEST(ToneFrames, DerivedLengthsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t total, fade;
  };
  // At 48 kHz, 2880 frames make 60 ms and 480 frames make 10 ms, and the other rates scale the
  // same way. A rate of 0 gives 0 for both, and a channel count of 0 is raised to 1.
  for (const auto& c : {Case{48'000, 2880, 480}, Case{44'100, 2646, 441}, Case{16'000, 960, 160}, Case{0, 0, 0}}) {
    ToneState s;
    init_tone_state(s, c.rate, 0, 720.0f);
    EXPECT_EQ(s.total_frames, c.total) << c.rate;
    EXPECT_EQ(s.fade_frames, c.fade) << c.rate;
    EXPECT_EQ(s.channels, 1) << "a device without channels still gets one";
  }
}

TEST(ToneFrames, RisesHoldsFallsThenGoesSilent) {
  ToneState s;
  init_tone_state(s, 48'000, 1, 720.0f);
  const auto frames = render(s, 3000);
  // Frame 0 is zero: sin(0) is 0 and the fade factor is 0 / 480.
  EXPECT_EQ(frames[0], 0.0f);
  for (std::uint64_t i = 0; i < 3000; ++i)
    ASSERT_NEAR(frames[i], expected_frame(i, 48'000, 720, 2880, 480), 2e-6) << "frame " << i;
  // Plateau at full level; the fade-out's last frame is 1/480 of it.
  const double full_2879 = std::sin(2.0 * M_PI * 720 * 2879 / 48'000) * 0.03;
  // Frame 2879 is total - 1, so its fade-out factor is 1 / 480.
  EXPECT_NEAR(frames[2879], full_2879 / 480, 1e-7);
  const double full_1000 = std::sin(2.0 * M_PI * 720 * 1000 / 48'000) * 0.03;
  EXPECT_NEAR(frames[1000], full_1000, 1e-6);
  // The frames past the tone are written as zeros, the done flag is set, and the counter includes
  // those silent frames too.
  for (std::size_t i = 2880; i < 3000; ++i) ASSERT_EQ(frames[i], 0.0f) << i;
  EXPECT_TRUE(s.tone_done.load());
  EXPECT_EQ(s.tone_frame_counter.load(), 3000u);
}

TEST(ToneFrames, DoneOnlyAtTheFirstFramePastTheEnd) {
  ToneState s;
  init_tone_state(s, 48'000, 1, 520.0f);
  // Exactly 2880 frames end on frame 2879, which is still part of the tone, so done stays false
  // until frame 2880 is rendered.
  render(s, 2880);
  EXPECT_FALSE(s.tone_done.load());
  EXPECT_EQ(render(s, 1), std::vector<float>{0.0f});
  EXPECT_TRUE(s.tone_done.load());
}

TEST(ToneFrames, EveryChannelOfAFrameGetsTheSameValue) {
  ToneState s;
  init_tone_state(s, 48'000, 2, 720.0f);
  // 6001 samples make 3000 stereo frames plus a one-sample frame, which is why the counter reaches
  // 3001.
  const auto block = render(s, 2 * 3000 + 1);  // a shorter last group counts as a frame
  for (std::size_t f = 0; f < 3000; ++f) {
    ASSERT_EQ(block[2 * f], block[2 * f + 1]) << "frame " << f;
    ASSERT_NEAR(block[2 * f], expected_frame(f, 48'000, 720, 2880, 480), 2e-6);
  }
  EXPECT_EQ(block.back(), 0.0f);
  EXPECT_EQ(s.tone_frame_counter.load(), 3001u);
}

TEST(ToneFrames, BlocksContinueWithoutASeam) {
  ToneState whole, split;
  init_tone_state(whole, 44'100, 2, 520.0f);
  init_tone_state(split, 44'100, 2, 520.0f);
  const auto one = render(whole, 2 * 3000);
  auto joined = render(split, 2 * 777);
  // 777 + 1000 + 1223 = 3000 frames, matching the whole render. The state carries the frame
  // position from one block to the next.
  for (std::size_t size : {2 * 1000, 2 * 1223}) {
    auto next = render(split, size);
    joined.insert(joined.end(), next.begin(), next.end());
  }
  EXPECT_EQ(joined, one);
}

// ---- the tone thread ----

struct ToneThreadCase {
  const char* name;
  std::function<void(FakeAudioHost&)> setup;
};

TEST(PlayToneThread, EndsQuietlyWhenNothingCanPlay) {
  const ToneThreadCase cases[] = {
      {"no output device", [](FakeAudioHost& h) { h.has_output_device = false; }},
      {"no output configuration", [](FakeAudioHost& h) { h.output_config = fail("unplugged"); }},
      {"stream cannot be built", [](FakeAudioHost& h) { h.output_build_error = "Invalid argument"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeAudioHost>();
    c.setup(*host);
    // Each failure makes play_tone_thread return without leaving an output stream open; a null
    // host is handled the same way.
    play_tone_thread(host, kStartToneHz);  // returns, and leaves nothing open
    EXPECT_EQ(host->output_streams_open(), 0);
  }
  play_tone_thread(nullptr, kStartToneHz);
}

TEST(PlayToneThread, PlaysTheWholeToneThenDropsItsStream) {
  auto host = std::make_shared<FakeAudioHost>();
  host->output_config = audio_host::DeviceConfig{2, 48'000, "F32"};
  std::thread tone([host] { play_tone_thread(host, kStopToneHz); });
  std::vector<float> played;
  while (host->output_streams_built() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Pull like a device would until the thread lets its stream go.
  while (host->output_streams_open() > 0) {
    auto block = host->pull_output(480);
    played.insert(played.end(), block.begin(), block.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  tone.join();
  auto config = host->last_output_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48'000u);
  // The played audio covers at least the whole tone plus its first silent frame (2881 stereo
  // frames), and each left sample is checked against the independent formula.
  ASSERT_GE(played.size(), 2u * 2881);
  for (std::size_t f = 0; f < played.size() / 2; ++f)
    ASSERT_NEAR(played[2 * f], expected_frame(f, 48'000, 520, 2880, 480), 2e-6) << f;
}

TEST(PlayToneThread, GivesUpWhenPlaybackNeverEnds) {
  auto host = std::make_shared<FakeAudioHost>();
  // Nothing pulls here, so the thread returns only after its bounded wait, having built one stream
  // and left none open.
  play_tone_thread(host, kStartToneHz);  // nobody pulls: returns after the bounded wait
  EXPECT_EQ(host->output_streams_built(), 1);
  EXPECT_EQ(host->output_streams_open(), 0);
}

TEST(PlayTone, ReturnsAtOnceAndOverlappingTonesGetTheirOwnStreams) {
  auto host = std::make_shared<FakeAudioHost>();
  // Both calls return before anything is pulled, and each tone gets its own output stream, so two
  // are open at once.
  play_tone(kStartToneHz, host);
  play_tone(kStopToneHz, host);
  while (host->output_streams_built() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(host->output_streams_open(), 2);
  while (host->output_streams_open() > 0) {
    host->pull_output(4000);  // each pull finishes the oldest playing tone
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace
}  // namespace vq
