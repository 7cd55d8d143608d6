#pragma once
// The always-on microphone recorder: the capture stream runs from construction on; a
// recording is only the stretch between start_recording and stop_and_take_samples.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vq::audio_host {
class AudioHost;
}

namespace vq::audio {

inline constexpr std::size_t kSampleCap = 14'400'000;
inline constexpr std::uint32_t kTargetRate = 16'000;

class AudioRecorder {
 public:
  // Opens and starts the default input device of the host.
  static Result<AudioRecorder> create(std::shared_ptr<audio_host::AudioHost> host);

  AudioRecorder(AudioRecorder&&) noexcept;
  AudioRecorder& operator=(AudioRecorder&&) noexcept;
  ~AudioRecorder();

  // Reopens the default input first when its stream failed since the last start; fails with
  // "No input device available" or the layer's text when none can be opened.
  Status start_recording();
  // Mono 32-bit float samples at 16,000 Hz (possibly empty), or an error text.
  Result<std::vector<float>> stop_and_take_samples();
  bool truncated() const;
  // Whether the input failed, or was moved to an output's monitor, during the recording that
  // the last stop_and_take_samples ended: that stop returned only what arrived before.
  bool input_lost() const;
  // Ends capture for good (the tray's quit path).
  void release();
  std::uint32_t sample_rate() const;

  struct Impl;

 private:
  explicit AudioRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Display names of the input-capable devices; empty when they cannot be listed.
std::vector<std::string> list_input_devices(audio_host::AudioHost& host);

}  // namespace vq::audio
