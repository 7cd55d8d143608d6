// The stop step's conversion to 16 kHz: chunking, the tail rule and what the output holds.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "audio/resampler.hpp"

namespace vq::audio {
namespace {

std::vector<float> sine(std::size_t n, double hz, double rate, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

struct LengthCase {
  std::uint32_t rate;
  std::size_t n;
};

class ResampleLength : public ::testing::TestWithParam<LengthCase> {};

// The result holds floor(n x 16000 / rate) samples whether or not n fills whole chunks: nothing
// of the padding, and nothing lost to what the converter holds back for its look-ahead.
TEST_P(ResampleLength, IsTheRecordingsShareOfTheTargetRate) {
  const auto [rate, n] = GetParam();
  auto out = resample_recording(sine(n, 440, rate), rate, 16'000);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), static_cast<std::size_t>(std::floor(static_cast<double>(n) * 16'000 / rate)));
}

INSTANTIATE_TEST_SUITE_P(Chunking, ResampleLength,
                         ::testing::Values(LengthCase{48'000, 1}, LengthCase{48'000, 1023}, LengthCase{48'000, 1024},
                                           LengthCase{48'000, 1025}, LengthCase{48'000, 1024 * 7},
                                           LengthCase{48'000, 48'000}, LengthCase{44'100, 44'100 + 17},
                                           LengthCase{44'100, 1024 * 43}, LengthCase{8'000, 5'000},
                                           LengthCase{96'000, 96'000 * 2 + 3}));

TEST(ResampleRecording, ShortRecordingKeepsItsShare) {
  // 1023 samples at 48 kHz: only the padded tail, floor(1023 / 3) = 341 samples.
  auto out = resample_recording(std::vector<float>(1023, 0.25f), 48'000, 16'000);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 341u);
  // The level is kept (apart from the filter's ringing at the recording's sudden start).
  const double mean = std::accumulate(out->begin() + 100, out->end(), 0.0) / (out->size() - 100);
  EXPECT_NEAR(mean, 0.25, 0.005);
}

// Speech right up to the stop is still in the result (the converter's look-ahead is drained).
TEST(ResampleRecording, KeepsTheLastMilliseconds) {
  for (std::uint32_t rate : {48'000u, 44'100u, 8'000u}) {
    SCOPED_TRACE(rate);
    std::vector<float> in(rate / 2, 0.0f);  // 500 ms of silence, then 30 ms of tone
    const auto tone = sine(rate * 3 / 100, 440, rate);
    in.insert(in.end(), tone.begin(), tone.end());
    auto out = resample_recording(in, rate, 16'000);
    ASSERT_TRUE(out);
    double peak = 0;
    for (std::size_t i = out->size() - 16 * 10; i < out->size(); ++i)
      peak = std::max(peak, std::abs(double((*out)[i])));
    EXPECT_GT(peak, 0.4) << "the last 10 ms are missing";
  }
}

TEST(ResampleRecording, OneSampleGivesNothing) {
  auto out = resample_recording(std::vector<float>{0.5f}, 48'000, 16'000);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());  // floor(1 / 3) = 0
}

// A sine keeps its frequency, level and phase: the output lines up with the input in time.
TEST(ResampleRecording, SineComesOutAlignedAndUnchanged) {
  for (std::uint32_t rate : {48'000u, 44'100u}) {
    SCOPED_TRACE(rate);
    const std::size_t n = rate;  // one second
    auto out = resample_recording(sine(n, 440, rate), rate, 16'000);
    ASSERT_TRUE(out);
    const auto expected = sine(out->size(), 440, 16'000);
    // Skip the edges, where the filter sees the recording's start and the padded end.
    double worst = 0;
    for (std::size_t i = 200; i + 200 < out->size(); ++i)
      worst = std::max(worst, std::abs((*out)[i] - expected[i] * 1.0));
    EXPECT_LT(worst, 0.01);
  }
}

TEST(ResampleRecording, ContentAboveTheNewNyquistIsRemoved) {
  auto out = resample_recording(sine(48'000, 12'000, 48'000), 48'000, 16'000);
  ASSERT_TRUE(out);
  double energy = 0;
  for (std::size_t i = 200; i + 200 < out->size(); ++i) energy += (*out)[i] * (*out)[i];
  EXPECT_LT(std::sqrt(energy / out->size()), 0.01);
}

TEST(ResampleRecording, ConverterErrorsCarryTheirStep) {
  auto out = resample_recording(std::vector<float>(10, 0.0f), 0, 16'000);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Failed to create resampler: ")) << out.error();
}

TEST(Resampler, RefusesChunksOfTheWrongSize) {
  auto r = Resampler::create(48'000, 16'000, 1024, 1, 1);
  ASSERT_TRUE(r);
  std::vector<float> out;
  EXPECT_FALSE(r->process_into(std::vector<float>(1000), out));
  EXPECT_TRUE(r->process_into(std::vector<float>(1024), out));
  EXPECT_FALSE(Resampler::create(48'000, 16'000, 1024, 2, 1));
  EXPECT_FALSE(Resampler::create(48'000, 16'000, 1024, 1, 2));
}

}  // namespace
}  // namespace vq::audio
