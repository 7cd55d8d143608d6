// A five-minute recording over a 1 Mbit/s uplink with the clients that each dictation road
// uses, and services that take a request in and never answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account/backend_outcomes.hpp"
#include "account/backend_requests.hpp"
#include "audio/wav.hpp"
#include "dictation/road.hpp"
#include "support/slow_service.hpp"
#include "whisper/groq_engine.hpp"

namespace {

using vq::test::SlowService;

constexpr std::size_t kOneMegabitPerSecond = 125'000;  // bytes
// The longest recording: five minutes at 16 kHz, a WAV of 9.6 MB.
const std::vector<float> kFiveMinutes(5 * 60 * 16'000, 0.1f);

struct Road {
  std::string name;
  // Runs the road's upload against `base`: the text, or the failure as the road words it.
  std::function<std::string(const std::string& base)> upload;
};

std::string backend_upload(const vq::dictation::Road& road, const std::string& base) {
  auto outcome = vq::account::backend_transcribe(road.upload_client(), base, "tok", vq::audio::encode_wav(kFiveMinutes),
                                                 "en");
  auto result = vq::account::transcription_result(outcome);
  return result ? *result : "failed: " + vq::dictation::road_failure(road, result.error()).error;
}

const std::vector<Road> kRoads = {
    {"own key (both roads)",
     [](const std::string& base) {
       auto engine = vq::whisper::GroqEngine::create("gsk-test", base);
       if (!engine) return "failed: " + engine.error();
       auto text = vq::whisper::transcribe(*engine, kFiveMinutes, "en");
       return text ? *text : "failed: " + text.error();
     }},
    {"backend, hotkey road", [](const std::string& base) { return backend_upload(vq::dictation::kHotkeyRoad, base); }},
    {"backend, window road", [](const std::string& base) { return backend_upload(vq::dictation::kWindowRoad, base); }},
    {"backend improvement",
     [](const std::string& base) {
       auto outcome = vq::account::backend_improve(vq::dictation::kHotkeyRoad.improve_client(), base, "tok", "text");
       if (auto* text = std::get_if<vq::account::BackendText>(&outcome)) return text->text;
       if (auto* failed = std::get_if<vq::account::NotSent>(&outcome)) return "failed: " + failed->error;
       return std::string("failed: another outcome");
     }},
};

// All roads at once, each on its own connection: the whole test takes as long as one upload
// (about 80 s at this rate), and the stalled services' time-outs run meanwhile.
TEST(SlowNetwork, SlowButMovingUploadsFinishAndStalledServicesFail) {
  SlowService slow_line(kOneMegabitPerSecond, R"({"text":"five minutes","data":{"text":"five minutes"}})");
  SlowService stalled(0, std::nullopt);

  std::vector<std::string> through_slow_line(kRoads.size()), from_stalled(kRoads.size());
  std::vector<double> seconds(kRoads.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    threads.emplace_back([&, i] {
      auto started = std::chrono::steady_clock::now();
      through_slow_line[i] = kRoads[i].upload(slow_line.url());
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    });
    threads.emplace_back([&, i] { from_stalled[i] = kRoads[i].upload(stalled.url()); });
  }
  for (auto& t : threads) t.join();

  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    SCOPED_TRACE(kRoads[i].name);
    EXPECT_EQ(through_slow_line[i], "five minutes");
    EXPECT_TRUE(from_stalled[i].starts_with("failed: ")) << from_stalled[i];
    std::printf("%s: %.1f s through the slow line; stalled service: %s\n", kRoads[i].name.c_str(), seconds[i],
                from_stalled[i].c_str());
  }
  EXPECT_EQ(slow_line.complete_requests(), kRoads.size());
  EXPECT_EQ(stalled.complete_requests(), kRoads.size());
}

}  // namespace
