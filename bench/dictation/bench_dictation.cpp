// Local overhead of one whole dictation: from the call of process_recording with a 10 s
// recording to the first keystroke, with a loopback speech service that answers at once.
// The figure includes the 50 ms pause before typing; the goal is 60 ms at most.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/wiring.hpp"
#include "dictation/pipeline.hpp"
#include "lib/log.hpp"
#include "lib/trace.hpp"
#include "platform/keystrokes/keyboard.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_speech_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Notes the instant of the first keystroke of each dictation.
class StampingKeyboard : public vq::keystrokes::Keyboard {
 public:
  explicit StampingKeyboard(std::shared_ptr<std::optional<Clock::time_point>> first) : first_(std::move(first)) {}
  vq::keystrokes::TypeResult type(std::string_view, const std::atomic<bool>&) override {
    if (!*first_) *first_ = Clock::now();
    return vq::keystrokes::Typed{};
  }

 private:
  std::shared_ptr<std::optional<Clock::time_point>> first_;
};

class NullEvents : public vq::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // The word statistic writes config.json: keep it in a scratch folder.
  std::string scratch = (std::filesystem::temp_directory_path() / "vq-bench-dictation-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  vq::set_trace_sink([](std::string_view) {});
  vq::log::set_stdout_enabled(false);

  vq::test::FakeSpeechService speech(
      R"({"text":"um this is a short test of the dictation"})",
      R"({"choices":[{"message":{"role":"assistant","content":"This is a short test of the dictation."}}]})");

  auto host = std::make_shared<vq::test::FakeAudioHost>();
  host->input_config = vq::audio_host::DeviceConfig{1, 16'000, "F32"};
  auto recorder = vq::audio::AudioRecorder::create(host);
  if (!recorder) return 1;
  auto first = std::make_shared<std::optional<Clock::time_point>>();
  vq::RecordingState recording{std::move(*recorder),
                               vq::text_input::TextInput(std::make_unique<StampingKeyboard>(first)), false, true};
  auto engine = vq::whisper::GroqEngine::create("gsk-bench", speech.url());
  if (!engine) return 1;
  int status = 0;
  {
    vq::AppState state(std::move(recording), std::move(*engine), vq::hotkey::default_hotkey_config(),
                       vq::settings::Settings{}, vq::account::AuthState{}, vq::dictation::WordCounter{});
    auto app = std::make_shared<NullEvents>();

    // A 10 s recording of a quiet tone.
    std::vector<float> ten_seconds(160'000);
    for (std::size_t i = 0; i < ten_seconds.size(); ++i) ten_seconds[i] = 0.1f * static_cast<float>((i % 40) < 20);

    for (bool improve : {true, false}) {
      state.settings.lock()->auto_punctuation = improve;
      std::vector<double> ms;
      for (int run = 0; run < 25; ++run) {
        first->reset();
        auto start = Clock::now();
        vq::dictation::process_recording(vq::app::dictation_groups(state), app, ten_seconds, true);
        if (!*first) {
          fmt::print("no keystroke arrived\n");
          status = 1;
          break;
        }
        if (run >= 3)  // the first runs warm up the connection and the caches
          ms.push_back(std::chrono::duration<double, std::milli>(**first - start).count());
      }
      if (ms.empty()) continue;
      double med = median(ms);
      fmt::print(
          "dictation overhead, 10 s recording, improvement {}: median {:.2f} ms, min {:.2f} ms, max {:.2f} ms "
          "(goal <= 60 ms incl. the 50 ms pause) {}\n",
          improve ? "on " : "off", med, *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end()), med <= 60.0 ? "OK" : "OVER");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return status;
}
