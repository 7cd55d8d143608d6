/*
 * Plays a short sine beep on the default output device. init_tone_state derives frame counts from
 * the output's rate. The stream callback writes one faded sample per frame to every channel and
 * flags when the tone has run out. play_tone runs this on a detached thread that waits for that
 * flag or a time-out, then drops the stream. Any failure along the way just means no tone.
 */
#include "audio/tones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "lib/threads.hpp"
#include "platform/audio_host/audio_host.hpp"

namespace vq {
namespace {

// Truncates toward zero; negative (and not-a-number) gives 0, too large the maximum.
std::uint64_t saturating_frames(float value) {
  if (!(value > 0.0f)) return 0;
  // This constant is 2^64; any value at or above it would overflow the conversion, so it saturates
  // instead.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

constexpr float kPi = 3.1415927f;

}  // namespace

void init_tone_state(ToneState& state, std::uint32_t sample_rate, std::uint16_t channels, float frequency) {
  const float rate = static_cast<float>(sample_rate);
  state.tone_frame_counter.store(0);
  state.tone_done.store(false);
  state.channels = std::max<std::uint16_t>(channels, 1);
  // Example: at 48,000 Hz the tone lasts kToneDurationMs * 48 frames and fades over
  // kToneFadeSeconds * 48,000 frames.
  state.total_frames = saturating_frames(static_cast<float>(kToneDurationMs) * rate / 1000.0f);
  state.fade_frames = saturating_frames(kToneFadeSeconds * rate);
  state.sample_rate = rate;
  state.frequency = frequency;
  state.volume = kToneVolume;
}

void tone_data_callback(ToneState& state, std::span<float> block) {
  const std::uint64_t total = state.total_frames;
  const std::uint64_t fade = state.fade_frames;
  const float fade_f = static_cast<float>(fade);
  for (std::size_t begin = 0; begin < block.size(); begin += state.channels) {
    const std::size_t end = std::min<std::size_t>(begin + state.channels, block.size());
    // The counter moves once per frame, not per sample, so every channel of a frame gets the same
    // value.
    const std::uint64_t i = state.tone_frame_counter.fetch_add(1);
    float v = 0.0f;
    if (i < total) {
      const float x = static_cast<float>(i);
      v = std::sin(((x / state.sample_rate) * state.frequency * 2.0f) * kPi) * state.volume;
      // Linear ramps: the volume rises over the first `fade` frames and falls over the last; with
      // fade 480, frame 240 plays at half volume.
      if (i < fade)
        v *= x / fade_f;
      else if (i > total - fade)
        v *= static_cast<float>(total - i) / fade_f;
    } else {
      // Frames past the total are silent; the flag tells the waiting thread the tone is over.
      state.tone_done.store(true);
    }
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(begin), block.begin() + static_cast<std::ptrdiff_t>(end), v);
  }
}

void tone_error_callback(const std::string&) {}

void play_tone_thread(std::shared_ptr<audio_host::AudioHost> host, float frequency) {
  if (!host) return;
  auto device = host->default_output_device();
  if (!device) return;
  auto config = device->default_output_config();
  if (!config) return;

  auto state = std::make_shared<ToneState>();
  init_tone_state(*state, config->sample_rate, config->channels, frequency);
  audio_host::StreamConfig stream_config{state->channels, config->sample_rate, {}};
  auto stream = device->build_output_stream(
      stream_config, [state](std::span<float> block) { tone_data_callback(*state, block); }, tone_error_callback);
  if (!stream) return;
  (void)(*stream)->play();

  // The wait ends when the tone ends or kToneGiveUp passes, whichever comes first, so a stalled
  // stream cannot hold the thread.
  const auto give_up = std::chrono::steady_clock::now() + kToneGiveUp;
  while (!state->tone_done.load() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Dropping the stream stops the callbacks; the callback's shared copy of the state lives until
  // then.
  stream->reset();
}

void play_tone(float frequency, std::shared_ptr<audio_host::AudioHost> host) {
  try {
    // Nobody waits for a tone: it ends by itself within kToneGiveUp.
    start_named_thread("vq-tone", [host = std::move(host), frequency]() mutable {
      play_tone_thread(std::move(host), frequency);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no tone; the caller goes on.
  }
}

// Same as the overload above, but the default host is looked up on the tone thread itself.
void play_tone(float frequency) {
  try {
    start_named_thread("vq-tone", [frequency] { play_tone_thread(audio_host::default_host(), frequency); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace vq
