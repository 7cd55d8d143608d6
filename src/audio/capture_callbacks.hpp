#pragma once
// What the capture thread runs for every block: the mono down-mix and the capped append.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vq::audio {

// The samples of the current recording, shared between the recorder and the capture thread.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// One sample per frame of `channels` interleaved samples: their sum divided by the channel
// count (also for a shorter last frame when the block does not divide evenly).
std::vector<float> downmix_to_mono(std::span<const float> block, std::uint16_t channels);

// The state the capture callback holds; `channels` is its own copy.
struct CaptureTarget {
  std::shared_ptr<std::atomic<bool>> is_recording;
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<std::atomic<bool>> truncated;
  std::uint16_t channels = 1;
};

// Drops the block unless a recording runs; appends its mono form whole, or, when that would
// take the buffer past kSampleCap, drops it whole and raises `truncated`.
void input_data_callback(const CaptureTarget& target, std::span<const float> block);
// Logs the stream error (the recorder rebuilds the stream at the next start).
void input_error_callback(const std::string& error);

}  // namespace vq::audio
