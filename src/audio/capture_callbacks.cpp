/*
 * Runs on the capture thread for each block while a recording is flagged. It averages interleaved
 * channels into one sample per frame, then appends the result to the shared buffer under its
 * mutex.
 */
#include "audio/capture_callbacks.hpp"

#include "audio/audio_recorder.hpp"
#include "lib/log.hpp"

namespace vq::audio {

std::vector<float> downmix_to_mono(std::span<const float> block, std::uint16_t channels) {
  if (channels <= 1) return std::vector<float>(block.begin(), block.end());
  // Rounding up gives a partial last frame its own sample: 5 samples of 2 channels give 3 frames,
  // and the last is one sample divided by 2.
  const std::size_t frames = (block.size() + channels - 1) / channels;
  const float divisor = static_cast<float>(channels);
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * channels;
    const std::size_t end = std::min(begin + channels, block.size());
    float sum = 0.0f;
    for (std::size_t i = begin; i < end; ++i) sum += block[i];
    mono[f] = sum / divisor;
  }
  return mono;
}

void input_data_callback(const CaptureTarget& target, std::span<const float> block) {
  if (!target.is_recording->load()) return;
  // Built before the lock so that the lock covers only the cap test and the append.
  std::vector<float> mono = downmix_to_mono(block, target.channels);
  std::lock_guard lock(target.samples->mutex);
  auto& samples = target.samples->samples;
  // Tested before appending, so the buffer never exceeds kSampleCap; a block that would cross it
  // is lost whole, not cut, and every later block of that recording is refused too.
  if (samples.size() + mono.size() > kSampleCap) {
    target.truncated->store(true);
    return;
  }
  samples.insert(samples.end(), mono.begin(), mono.end());
}

void input_error_callback(const std::string& error) { VQ_ERROR(log::kAudio, "Audio stream error: {}", error); }

}  // namespace vq::audio
