// What a start of a recording costs on the real sound server: on a running stream (flags
// only), and right after the server restarted, when the start first opens the default input
// again. Goal: the second costs about what opening the input at all costs (a recorder created
// on the same server): the reconnect itself, plus letting go of the dead connection. Runs on a sound server of its own
// (scripts/sound-server.sh), inside scripts/test-env.sh.
//
//   bench_audio_reopen          prints goal and measured (medians of a few rounds)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_recorder.hpp"
#include "lib/log.hpp"
#include "platform/audio_host/pulse_host.hpp"
#include "support/own_sound_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace vq;
  if (!std::getenv("VQ_TEST_PULSE")) {
    fmt::print("skipped: no sound server (run inside scripts/test-env.sh)\n");
    return 0;
  }
  log::set_stdout_enabled(false);
  test::OwnSoundServer server;
  if (!server.start()) {
    fmt::print("skipped: the own sound server did not start\n");
    return 0;
  }
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);

  constexpr int kRounds = 5;
  std::vector<double> create_ms, warm_start_ms, reopen_start_ms;
  for (int round = 0; round < kRounds; ++round) {
    auto host = audio_host::make_pulse_host();
    auto start = Clock::now();
    auto recorder = audio::AudioRecorder::create(host);
    create_ms.push_back(ms_since(start));
    if (!recorder) {
      fmt::print("cannot create the recorder: {}\n", recorder.error());
      return 0;
    }
    start = Clock::now();
    if (!recorder->start_recording()) return 0;
    warm_start_ms.push_back(ms_since(start));
    (void)recorder->stop_and_take_samples();

    server.kill_server();
    if (!server.start()) {
      fmt::print("the own sound server did not start again\n");
      return 0;
    }
    start = Clock::now();
    auto started = recorder->start_recording();
    reopen_start_ms.push_back(ms_since(start));
    if (!started) {
      fmt::print("the start after the restart failed: {}\n", started.error());
      return 0;
    }
    (void)recorder->stop_and_take_samples();
  }

  fmt::print("start on a running stream:          goal < 1 ms (flags only)            measured {:.3f} ms\n",
             median(warm_start_ms));
  fmt::print("start after a sound-server restart: goal ~ opening the input ({:.1f} ms)   measured {:.1f} ms\n",
             median(create_ms), median(reopen_start_ms));
  return 0;
}
