#pragma once
// The start and stop tones: a 60 ms sine on the default output device, played on a
// short-lived thread with an output stream of its own. Nothing is logged or reported.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vq::audio_host {
class AudioHost;
}

namespace vq {

inline constexpr float kStartToneHz = 720.0f;
inline constexpr float kStopToneHz = 520.0f;
inline constexpr std::uint64_t kToneDurationMs = 60;
inline constexpr float kToneVolume = 0.03f;
inline constexpr float kToneFadeSeconds = 0.01f;
// The tone thread ends after this even when the device never asks for the tone's end.
inline constexpr std::chrono::milliseconds kToneGiveUp{2000};

// What the data callback of one tone holds: its own counters and copies of the parameters.
struct ToneState {
  std::atomic<std::uint64_t> tone_frame_counter{0};
  std::atomic<bool> tone_done{false};
  std::uint16_t channels = 1;
  std::uint64_t total_frames = 0;  // (60 x rate) / 1000
  std::uint64_t fade_frames = 0;   // 0.01 x rate
  float sample_rate = 0.0f;
  float frequency = 0.0f;
  float volume = kToneVolume;
};

// Fresh state for one tone at this device rate and channel count (at least 1).
void init_tone_state(ToneState& state, std::uint32_t sample_rate, std::uint16_t channels, float frequency);

// Fills one interleaved output block: the next frames of the tone, then silence (raising
// tone_done at the first frame past its end). Allocates nothing, takes no lock.
void tone_data_callback(ToneState& state, std::span<float> block);
// Playback errors are dropped: the tone is then simply not heard.
void tone_error_callback(const std::string& error);

// Starts a detached thread that plays the tone on the default host; returns at once.
void play_tone(float frequency);
// The same on a given host.
void play_tone(float frequency, std::shared_ptr<audio_host::AudioHost> host);
// The body of the tone thread: returns once the tone was played, could not be played, or
// kToneGiveUp passed.
void play_tone_thread(std::shared_ptr<audio_host::AudioHost> host, float frequency);

}  // namespace vq
