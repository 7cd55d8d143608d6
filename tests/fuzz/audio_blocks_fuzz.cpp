// Captured sample blocks of any length, any channel count and any float values (NaN and
// infinities included) through what the capture thread and the stop step do with them: the
// mono down-mix, the capped append and the conversion to 16 kHz.
//
// Input: one byte or three for the channel count, one or five for the device rate, one for
// the room left under the cap, then blocks: a length byte (in frames) and that many samples.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_recorder.hpp"
#include "audio/capture_callbacks.hpp"
#include "fuzz_support.hpp"
#include "support/fake_audio_host.hpp"

namespace {

using vq::test::Input;

std::uint16_t channel_count(Input& in) {
  std::uint8_t b = in.byte();
  if (b < 0x80) return b % 16;  // 0 counts as mono
  return static_cast<std::uint16_t>((in.byte() << 8) | in.byte());
}

// Sound servers report rates from a few thousand to a few hundred thousand hertz.
std::uint32_t device_rate(Input& in) {
  static constexpr std::uint32_t kCommon[] = {8'000,  11'025, 16'000, 22'050, 32'000,
                                              44'100, 48'000, 88'200, 96'000, 192'000};
  std::uint8_t b = in.byte();
  if (b < 0xF0) return kCommon[b % std::size(kCommon)];
  return 4'000 + in.u32() % (384'000 - 4'000 + 1);
}

std::vector<float> samples_of(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// A buffer already close to the cap, made once: refilling 14.4 million samples for every
// input would leave no time for fuzzing.
vq::audio::SampleBuffer& nearly_full_buffer() {
  static auto* buffer = [] {
    auto* b = new vq::audio::SampleBuffer;
    b->samples.resize(vq::audio::kSampleCap);
    return b;
  }();
  return *buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::test::quiet_logs();
  Input in(data, size);
  const std::uint16_t channels = channel_count(in);
  const std::uint32_t rate = device_rate(in);
  const std::size_t room = in.byte() * 64;
  const std::uint16_t mix_channels = std::max<std::uint16_t>(channels, 1);

  std::vector<std::vector<float>> blocks;
  while (!in.empty()) {
    std::size_t frames = in.byte();
    blocks.push_back(samples_of(in.take(frames * mix_channels * sizeof(float))));
  }

  // The capture callback next to the cap: a block fits whole or is dropped whole.
  auto& buffer = nearly_full_buffer();
  buffer.samples.resize(vq::audio::kSampleCap - room);
  vq::audio::CaptureTarget near_cap{std::make_shared<std::atomic<bool>>(true),
                                    std::shared_ptr<vq::audio::SampleBuffer>(&buffer, [](auto*) {}),
                                    std::make_shared<std::atomic<bool>>(false), mix_channels};
  std::size_t mono_total = 0;
  for (const auto& block : blocks) {
    const std::vector<float> mono = vq::audio::downmix_to_mono(block, mix_channels);
    VQ_FUZZ_CHECK(mono.size() == (block.size() + mix_channels - 1) / mix_channels);
    mono_total += mono.size();

    const std::size_t before = buffer.samples.size();
    const bool was_truncated = near_cap.truncated->load();
    vq::audio::input_data_callback(near_cap, block);
    const std::size_t after = buffer.samples.size();
    VQ_FUZZ_CHECK(after <= vq::audio::kSampleCap);
    if (before + mono.size() > vq::audio::kSampleCap) {
      VQ_FUZZ_CHECK(after == before && near_cap.truncated->load());
    } else {
      VQ_FUZZ_CHECK(after == before + mono.size() && near_cap.truncated->load() == was_truncated);
    }
  }

  // The whole recorder over the fake host: capture, stop, conversion.
  auto host = std::make_shared<vq::test::FakeAudioHost>();
  host->input_config = vq::audio_host::DeviceConfig{channels, rate, "F32"};
  auto recorder = vq::audio::AudioRecorder::create(host);
  VQ_FUZZ_CHECK(recorder.has_value());
  VQ_FUZZ_CHECK(recorder->start_recording().has_value());
  for (const auto& block : blocks) host->feed(block);
  auto taken = recorder->stop_and_take_samples();
  VQ_FUZZ_CHECK(taken.has_value());
  VQ_FUZZ_CHECK(!recorder->truncated());
  if (rate == vq::audio::kTargetRate) {
    VQ_FUZZ_CHECK(taken->size() == mono_total);
  } else {
    const auto wanted =
        static_cast<std::size_t>(std::floor(static_cast<double>(mono_total) * vq::audio::kTargetRate / rate));
    VQ_FUZZ_CHECK(taken->size() == wanted);
  }
  return 0;
}
