/*
 * Builds a complete WAV file in memory from float samples. It writes a fixed 44-byte RIFF header
 * for 16 kHz mono 16-bit PCM, then each sample as a little-endian 16-bit integer. Every helper
 * appends to the same output vector, in file order.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vq::audio {
namespace {

// Little-endian: the lowest byte goes out first.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// NaN becomes silence and values out of range saturate. For example, 1.5 gives 32767, -1.0 gives
// -32767 (never -32768), and 0.5 gives 16383.5, truncated to 16383.
std::int16_t to_pcm16(float s) {
  if (std::isnan(s)) return 0;
  const float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(scaled);  // in range after the clamp; truncates toward zero
}

}  // namespace

std::vector<std::uint8_t> encode_wav(std::span<const float> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + static_cast<std::size_t>(data_bytes));
  put_tag(out, "RIFF");
  // The RIFF size counts everything after this field: the remaining 36 header bytes plus the data.
  // For example, 16000 samples give 32000 data bytes and a size of 32036.
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);       // PCM
  put_u16(out, 1);       // mono
  put_u32(out, 16'000);  // sample rate
  // 16000 frames a second times 2 bytes a frame.
  put_u32(out, 32'000);  // byte rate
  put_u16(out, 2);       // block align
  put_u16(out, 16);      // bits per sample
  put_tag(out, "data");
  put_u32(out, data_bytes);
  // The signed value is reinterpreted as unsigned, so negative samples are written in two's
  // complement.
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(s)));
  return out;
}

}  // namespace vq::audio
