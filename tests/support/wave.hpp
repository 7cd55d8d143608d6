#pragma once
// Reading what the tests hear: a 16-bit PCM WAV (espeak-ng's speech, an upload the program
// sent) as float samples, and the stretch of them that is louder than a threshold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vq::test {

struct Wave {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // mono
};

// The first channel of a 16-bit PCM WAV.
inline Wave parse_wav(std::string_view bytes) {
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  Wave w;
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string_view id = bytes.substr(at, 4);
    std::size_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = u16(at + 10);
      w.rate = u32(at + 12);
    } else if (id == "data") {
      size = std::min(size, bytes.size() - at - 8);  // espeak-ng may leave the size open when piping
      for (std::size_t i = at + 8; i + 2 <= at + 8 + size; i += 2u * channels)
        w.samples.push_back(static_cast<std::int16_t>(u16(i)) / 32768.0f);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

inline Wave read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return parse_wav(bytes);
}

// The first and the last sample louder than the threshold.
struct Span {
  std::size_t first = 0, last = 0;
  bool found = false;
  double ms(std::uint32_t rate) const { return found ? 1000.0 * double(last - first) / rate : 0.0; }
};
inline Span loud_span(const std::vector<float>& x, float threshold) {
  Span s;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) > threshold) {
      if (!s.found) s.first = i;
      s.last = i;
      s.found = true;
    }
  return s;
}

}  // namespace vq::test
