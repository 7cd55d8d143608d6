#include "audio/audio_recorder.hpp"

#include <atomic>

#include "audio/capture_callbacks.hpp"
#include "audio/ducking_preference.hpp"
#include "audio/resampler.hpp"
#include "lib/log.hpp"
#include "platform/audio_host/audio_host.hpp"

namespace vq::audio {

struct AudioRecorder::Impl {
  std::shared_ptr<audio_host::AudioHost> host;
  std::string media_role;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
  std::shared_ptr<std::atomic<bool>> is_recording = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> truncated = std::make_shared<std::atomic<bool>>(false);
  // Raised by the layer's error report (the sound server went away, the device was removed):
  // the next start opens the default input again instead of recording nothing.
  std::shared_ptr<std::atomic<bool>> stream_failed = std::make_shared<std::atomic<bool>>(false);
  // Noted by the stop: the stream failed while that recording ran (a failure before it is
  // mended by the start's reopen, so a failed stream at the stop means one during it).
  bool input_lost = false;
  bool released = false;
  // Declared last so that it is dropped first: capture ends before anything it feeds.
  std::unique_ptr<audio_host::Stream> stream;
};

AudioRecorder::AudioRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioRecorder::AudioRecorder(AudioRecorder&&) noexcept = default;
AudioRecorder& AudioRecorder::operator=(AudioRecorder&&) noexcept = default;
AudioRecorder::~AudioRecorder() = default;

namespace {

// Opens and starts the host's default input for `impl`, which receives what it captures.
Status open_stream(AudioRecorder::Impl& impl) {
  std::unique_ptr<audio_host::Device> device = impl.host ? impl.host->default_input_device() : nullptr;
  if (!device) return fail("No input device available");

  auto config = device->default_input_config();
  if (!config) return fail(fmt::format("Failed to get default input config: {}", config.error()));

  if (log::enabled(log::Level::info)) {
    auto name = device->name();
    VQ_INFO(log::kAudio, "Audio device: {}, format: {}, sample rate: {}, channels: {}", name ? *name : std::string(),
            config->sample_format, config->sample_rate, config->channels);
  }

  const auto channels = std::max<std::uint16_t>(config->channels, 1);
  audio_host::StreamConfig stream_config{channels, config->sample_rate, impl.media_role};

  CaptureTarget target{impl.is_recording, impl.samples, impl.truncated, channels};
  impl.stream_failed->store(false);
  auto stream = device->build_input_stream(
      stream_config, [target](std::span<const float> block) { input_data_callback(target, block); },
      [failed = impl.stream_failed](const std::string& error) {
        failed->store(true);
        input_error_callback(error);
      });
  if (!stream) return fail(fmt::format("Failed to build input stream: {}", stream.error()));

  if (auto started = (*stream)->play(); !started)
    return fail(fmt::format("Failed to start stream: {}", started.error()));  // the built stream drops here
  impl.stream = std::move(*stream);
  impl.sample_rate = config->sample_rate;
  impl.channels = channels;

  VQ_INFO(log::kAudio, "Audio stream started (always-on, zero-latency recording)");
  return {};
}

}  // namespace

Result<AudioRecorder> AudioRecorder::create(std::shared_ptr<audio_host::AudioHost> host) {
  auto impl = std::make_unique<Impl>();
  impl->media_role = set_ducking_preference();
  impl->host = std::move(host);
  if (auto opened = open_stream(*impl); !opened) return fail(opened.error());
  return AudioRecorder(std::move(impl));
}

Status AudioRecorder::start_recording() {
  // The stream is rebuilt only here, never from the layer's own thread (which its drop waits
  // for), and only when it failed: a start costs no more than that reconnect.
  if (!impl_->released && (!impl_->stream || impl_->stream_failed->load())) {
    impl_->stream.reset();
    if (auto opened = open_stream(*impl_); !opened) {
      VQ_WARN(log::kAudio, "Audio input could not be reopened: {}", opened.error());
      return opened;
    }
  }
  {
    std::lock_guard lock(impl_->samples->mutex);
    impl_->samples->samples.clear();
  }
  impl_->truncated->store(false);
  impl_->input_lost = false;
  impl_->is_recording->store(true);
  VQ_INFO(log::kAudio, "Recording started (instant)");
  return {};
}

Result<std::vector<float>> AudioRecorder::stop_and_take_samples() {
  impl_->is_recording->store(false);
  impl_->input_lost = !impl_->released && impl_->stream_failed->load();
  std::vector<float> taken;
  {
    std::lock_guard lock(impl_->samples->mutex);
    taken.swap(impl_->samples->samples);  // the whole buffer, no copy; the shared one is left without storage
  }
  const std::size_t n = taken.size();
  VQ_INFO(log::kAudio, "Recording stopped, {} raw samples captured", n);
  if (n == 0) return std::vector<float>();
  if (impl_->sample_rate == kTargetRate) return taken;

  auto converted = resample_recording(taken, impl_->sample_rate, kTargetRate);
  if (!converted) return fail(converted.error());
  VQ_INFO(log::kAudio, "Resampled {} -> {} samples ({}Hz -> {}Hz)", n, converted->size(), impl_->sample_rate,
          kTargetRate);
  return converted;
}

bool AudioRecorder::truncated() const { return impl_->truncated->load(); }

bool AudioRecorder::input_lost() const { return impl_->input_lost; }

void AudioRecorder::release() {
  impl_->is_recording->store(false);
  impl_->released = true;
  if (!impl_->stream) return;
  impl_->stream.reset();
  VQ_INFO(log::kAudio, "Audio stream released");
}

std::uint32_t AudioRecorder::sample_rate() const { return impl_->sample_rate; }

}  // namespace vq::audio
