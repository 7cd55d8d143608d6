#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vq::audio {

// A complete 16 kHz mono 16-bit PCM WAV file in memory (44-byte header + 2 bytes a sample).
std::vector<std::uint8_t> encode_wav(std::span<const float> samples);

}  // namespace vq::audio
