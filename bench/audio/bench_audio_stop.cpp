// The stop step on a full five-minute recording at 48 kHz: conversion time against the sox
// command converting the same samples, and the memory a capped recording takes.
//
//   bench_audio_stop            prints the figures; exits 1 when a goal is missed
//
// Goals: at least as fast as sox, at least 300x real time, and no whole extra copy of the
// recording (peak growth about the 57.6 MB buffer plus the 19.2 MB result).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "audio/audio_recorder.hpp"
#include "lib/log.hpp"
#include "support/fake_audio_host.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  using namespace vq;
  log::set_stdout_enabled(false);
  constexpr std::uint32_t kRate = 48'000;
  constexpr std::size_t kBlock = 960;  // 20 ms blocks, as the sound server delivers them
  const double audio_seconds = static_cast<double>(audio::kSampleCap) / kRate;

  const fs::path dir = fs::temp_directory_path() / fmt::format("velquor-bench-audio-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path raw_in = dir / "in.f32", raw_out = dir / "out.f32";

  auto host = std::make_shared<test::FakeAudioHost>();
  host->input_config = audio_host::DeviceConfig{1, kRate, "F32"};
  auto recorder = audio::AudioRecorder::create(host);
  if (!recorder) {
    fmt::print(stderr, "cannot create the recorder: {}\n", recorder.error());
    return 2;
  }

  const double rss_before = peak_rss_mb();
  // A speech-like signal (a few partials with a slow envelope, plus noise), block by block,
  // also written to disk for sox.
  std::ofstream raw(raw_in, std::ios::binary);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> block(kBlock);
  if (auto started = recorder->start_recording(); !started) {
    fmt::print(stderr, "cannot start the recording: {}\n", started.error());
    return 2;
  }
  for (std::size_t done = 0; done < audio::kSampleCap; done += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(done + i) / kRate;
      const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
      block[i] = static_cast<float>(env * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1330 * t) +
                                           0.05 * std::sin(2 * M_PI * 3100 * t))) +
                 noise(rng);
    }
    host->feed(block);
    raw.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
  }
  raw.close();
  const bool truncated = recorder->truncated();
  const double rss_captured = peak_rss_mb();

  const auto start = Clock::now();
  auto out = recorder->stop_and_take_samples();
  const double ours = seconds_since(start);
  const double rss_stopped = peak_rss_mb();
  if (!out) {
    fmt::print(stderr, "stop failed: {}\n", out.error());
    return 2;
  }

  double sox = NAN;
  if (std::system("command -v sox >/dev/null 2>&1") == 0) {
    const std::string command = fmt::format(
        "sox -t raw -r {} -e floating-point -b 32 -c 1 '{}' -t raw -e floating-point -b 32 '{}' rate 16000", kRate,
        raw_in.string(), raw_out.string());
    const auto sox_start = Clock::now();
    const int rc = std::system(command.c_str());
    sox = seconds_since(sox_start);
    if (rc != 0) sox = NAN;
  }
  const std::size_t sox_samples = fs::exists(raw_out) ? fs::file_size(raw_out) / sizeof(float) : 0;
  fs::remove_all(dir);

  const double samples_mb = audio::kSampleCap * sizeof(float) / (1024.0 * 1024.0);
  const double result_mb = out->size() * sizeof(float) / (1024.0 * 1024.0);
  fmt::print("recording: {:.0f} s at {} Hz, {} samples{}\n", audio_seconds, kRate, audio::kSampleCap,
             truncated ? " (cap reached)" : "");
  fmt::print("stop_and_take_samples: {:.3f} s -> {} samples ({:.0f}x real time)\n", ours, out->size(),
             audio_seconds / ours);
  if (std::isnan(sox))
    fmt::print("sox: not available\n");
  else
    fmt::print("sox rate 16000 (same samples, from disk): {:.3f} s -> {} samples; sox / ours = {:.2f}\n", sox,
               sox_samples, sox / ours);
  fmt::print("peak memory growth: capture {:.1f} MiB (samples {:.1f} MiB), stop {:.1f} MiB (result {:.1f} MiB)\n",
             rss_captured - rss_before, samples_mb, rss_stopped - rss_before, result_mb);

  bool ok = audio_seconds / ours >= 300.0;
  if (!std::isnan(sox)) ok = ok && ours <= sox;
  // One whole extra copy of the recording would add another 55 MiB.
  ok = ok && (rss_stopped - rss_before) < samples_mb + result_mb + 0.5 * samples_mb;
  fmt::print("{}\n", ok ? "goals met" : "GOAL MISSED");
  return ok ? 0 : 1;
}
