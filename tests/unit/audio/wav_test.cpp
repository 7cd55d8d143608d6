// The WAV file the speech services receive, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "audio/wav.hpp"

namespace vq::audio {
namespace {

// Reads four bytes at `at` as a little-endian unsigned 32-bit value. The top byte is cast before
// the shift so that a byte of 0x80 or more, shifted by 24, cannot overflow int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// With no samples the output is the 44-byte header alone. The RIFF size at offset 4 is 36, which
// is 44 minus the 8 bytes up to and including it, and the data size at offset 40 is 0.
TEST(EncodeWav, EmptyInputIsAHeaderOnly) {
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F',  'F',  36, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
      1,   0,   0x80, 0x3E, 0,  0, 0x00, 0x7D, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(encode_wav({}), expected);
}

TEST(EncodeWav, SamplesBecomeTruncatedSixteenBitValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int16_t out;
  };
  // The cases show that a sample is scaled by 32767, truncated toward zero and clamped to ±32767,
  // so -32768 never appears, and NaN becomes 0. For example, 0.5 × 32767 = 16383.5 gives 16383,
  // and 0.001 × 32767 = 32.767 gives 32.
  const Case cases[] = {
      {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767},        {-3.5f, -32767},       {0.5f, 16383}, {-0.5f, -16383},
      {0.0f, 0},     {-0.0f, 0},      {1.0f / 32768.0f, 0}, {-1.0f / 32768.0f, 0}, {0.001f, 32},  {nan, 0},
      {-nan, 0},     {inf, 32767},    {-inf, -32767},       {0.99999f, 32766},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto bytes = encode_wav(std::vector<float>{c.in});
    ASSERT_EQ(bytes.size(), 46u);
    std::int16_t value;
    // The single sample sits right after the 44-byte header.
    std::memcpy(&value, bytes.data() + 44, 2);  // little-endian host
    EXPECT_EQ(value, c.out);
  }
  // Two samples add 4 bytes, so the RIFF size goes from 36 to 40 and the data size from 0 to 4.
  // Editing one byte is enough because both sizes stay below 256. 32767 is 0x7FFF and -32767 is
  // 0x8001, each stored low byte first.
  auto expected = encode_wav({});
  expected[4] = 40;
  expected[40] = 4;
  for (std::uint8_t x : {0xFF, 0x7F, 0x01, 0x80}) expected.push_back(x);
  EXPECT_EQ(encode_wav(std::vector<float>{1.0f, -1.0f}), expected);
}

TEST(EncodeWav, OneSecondSizesTheChunks) {
  // One second at 16 kHz is 16000 samples × 2 bytes = 32000 data bytes.
  const auto bytes = encode_wav(std::vector<float>(16'000, 0.25f));
  ASSERT_EQ(bytes.size(), 44u + 32'000u);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 32'000u);
  EXPECT_EQ(u32_at(bytes, 40), 32'000u);
  EXPECT_EQ(u32_at(bytes, 24), 16'000u) << "the header always says 16 kHz";
  EXPECT_EQ(bytes[44], 0xFF);  // 0.25 x 32767 = 8191.75 -> 8191 = 0x1FFF
  EXPECT_EQ(bytes[45], 0x1F);
}

TEST(EncodeWav, KeepsSampleOrder) {
  // 0.25 -> 8191.75 -> 8191; -0.125 -> -4095.875 -> -4095
  const auto bytes = encode_wav(std::vector<float>{0.0f, 0.25f, -0.125f});
  // Three samples give 6 bytes after the header. -4095 is 0xF001, stored as 0x01 then 0xF0.
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0x1F, 0x01, 0xF0}));
}

}  // namespace
}  // namespace vq::audio
