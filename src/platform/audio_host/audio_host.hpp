#pragma once
// The audio input/output layer: a host with a default input and output device, their default
// configuration, and streams of interleaved 32-bit float samples whose callbacks run on the
// layer's own thread. The recorder and the tones see only this interface; the sound-server
// implementation lives in pulse_host.cpp, tests use the fake in tests/support.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vq::audio_host {

// What a device offers by default.
struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // The native sample format's short name: "U8", "I16", "I24", "I32", "F32", ...
  std::string sample_format;
};

// What a stream is opened with. Samples are always 32-bit floats; the buffer size is the
// layer's default (small fragments, so that a stop or a short tone is not held in a buffer).
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48'000;
  // The sound server's media role of the stream (decides whether it ducks other streams);
  // empty leaves the server's default.
  std::string media_role;
};

// Called with each captured block: interleaved samples, frame after frame.
using InputCallback = std::function<void(std::span<const float>)>;
// Called with each block to fill: interleaved samples, frame after frame.
using OutputCallback = std::function<void(std::span<float>)>;
using ErrorCallback = std::function<void(const std::string&)>;

// A built stream; dropping it stops it and closes the device (never drop one from inside its
// own callbacks: they run on the layer's thread, which the drop waits for).
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<DeviceConfig> default_input_config() const = 0;
  virtual Result<DeviceConfig> default_output_config() const = 0;
  virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                             ErrorCallback on_error) = 0;
  virtual Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                              ErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Null when there is none (also when no sound server can be reached, and when the default
  // source is only the monitor of an output).
  virtual std::unique_ptr<Device> default_input_device() = 0;
  virtual std::unique_ptr<Device> default_output_device() = 0;
  // The input-capable devices in the server's order; monitors of outputs are not among them.
  virtual Result<std::vector<std::unique_ptr<Device>>> input_devices() = 0;
};

// The desktop's sound server (PulseAudio or PipeWire's PulseAudio service). Connects lazily,
// so creating it never fails; every call made while no server answers finds no device.
std::shared_ptr<AudioHost> default_host();

}  // namespace vq::audio_host
