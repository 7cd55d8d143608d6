// A five-minute recording over a 1 Mbit/s uplink with the clients that each dictation road
// uses, and services that take a request in and never answer or stop half-way through their
// answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kAnswer = R"({"text":"five minutes","data":{"text":"five minutes"}})";

struct Road {
  std::string name;
  // Runs the road's upload against `base`: the text, or the failure as the road words it.
  std::function<std::string(const std::string& base)> upload;
  // How long the road's client waits for a service that has stopped.
  std::chrono::seconds limit;
  // The outcome from a service that took the upload in and sent nothing, and from one that
  // stopped half-way through its answer.
  std::string silent;
  std::string half_answer;
};

std::string backend_upload(const vq::dictation::Road& road, const std::string& base) {
  auto outcome = vq::account::backend_transcribe(road.upload_client(), base, "tok", vq::audio::encode_wav(kFiveMinutes),
                                                 "en");
  auto result = vq::account::transcription_result(outcome);
  return result ? *result : "failed: " + vq::dictation::road_failure(road, result.error()).error;
}

// A backend success answer whose body stops half-way counts as an empty text; an improvement
// keeps the text that was sent.
const std::vector<Road> kRoads = {
    {"own key (both roads)",
     [](const std::string& base) {
       auto engine = vq::whisper::GroqEngine::create("gsk-test", base);
       if (!engine) return "failed: " + engine.error();
       auto text = vq::whisper::transcribe(*engine, kFiveMinutes, "en");
       return text ? *text : "failed: " + text.error();
     },
     30s, "failed: API request failed: the service sent nothing for 30 s",
     "failed: Failed to read response: the service sent nothing more of its answer for 30 s"},
    {"backend, hotkey road", [](const std::string& base) { return backend_upload(vq::dictation::kHotkeyRoad, base); },
     30s, "failed: Backend transcribe request failed: the service sent nothing for 30 s", ""},
    {"backend, window road", [](const std::string& base) { return backend_upload(vq::dictation::kWindowRoad, base); },
     15s, "failed: Backend request failed: the service sent nothing for 15 s", ""},
    {"backend improvement",
     [](const std::string& base) {
       auto outcome = vq::account::backend_improve(vq::dictation::kHotkeyRoad.improve_client(), base, "tok", "text");
       if (auto* text = std::get_if<vq::account::BackendText>(&outcome)) return text->text;
       if (auto* failed = std::get_if<vq::account::NotSent>(&outcome)) return "failed: " + failed->error;
       return std::string("failed: another outcome");
     },
     15s, "failed: the service sent nothing for 15 s", "text"},
};

// A service that stops, and what each road made of it.
struct Stalled {
  const char* how;
  std::size_t bytes_per_second;  // 0: the upload arrives as fast as loopback carries it
  bool half_answer;
  std::vector<std::unique_ptr<SlowService>> services;  // one per road
  std::vector<std::string> outcomes;
  std::vector<double> given_up_after;  // seconds from the service's last byte to the outcome
};

// All roads at once, each on its own connection: the whole test takes as long as one upload
// (about 80 s at this rate) and the time-out after it; the other time-outs run meanwhile.
TEST(SlowNetwork, SlowButMovingUploadsFinishAndStalledServicesFailOnTime) {
  SlowService slow_line(kOneMegabitPerSecond, kAnswer);
  Stalled stalls[] = {
      {"took the upload in and sent nothing", 0, false, {}, {}, {}},
      {"sent half of its answer", 0, true, {}, {}, {}},
      {"took the upload in over the slow line and sent nothing", kOneMegabitPerSecond, false, {}, {}, {}},
  };
  for (Stalled& stall : stalls) {
    for (std::size_t i = 0; i < kRoads.size(); ++i)
      stall.services.push_back(std::make_unique<SlowService>(
          stall.bytes_per_second, stall.half_answer ? std::optional(kAnswer) : std::nullopt, stall.half_answer));
    stall.outcomes.resize(kRoads.size());
    stall.given_up_after.resize(kRoads.size());
  }

  std::vector<std::string> through_slow_line(kRoads.size());
  std::vector<double> seconds(kRoads.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    threads.emplace_back([&, i] {
      auto started = Clock::now();
      through_slow_line[i] = kRoads[i].upload(slow_line.url());
      seconds[i] = std::chrono::duration<double>(Clock::now() - started).count();
    });
    for (Stalled& stall : stalls)
      threads.emplace_back([&, i] {
        stall.outcomes[i] = kRoads[i].upload(stall.services[i]->url());
        auto ended = Clock::now();
        stall.given_up_after[i] = std::chrono::duration<double>(ended - stall.services[i]->last_byte()).count();
      });
  }
  for (auto& t : threads) t.join();

  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    SCOPED_TRACE(kRoads[i].name);
    EXPECT_EQ(through_slow_line[i], "five minutes");
    std::printf("%s: %.1f s through the slow line\n", kRoads[i].name.c_str(), seconds[i]);
    const double limit = static_cast<double>(kRoads[i].limit.count());
    for (const Stalled& stall : stalls) {
      SCOPED_TRACE(stall.how);
      EXPECT_EQ(stall.outcomes[i], stall.half_answer ? kRoads[i].half_answer : kRoads[i].silent);
      // The time-out counts from the last byte that moved, not from some average of the
      // exchange's speed.
      EXPECT_NEAR(stall.given_up_after[i], limit, 1.0);
      std::printf("  service that %s: given up %.3f s after its last byte (limit %.0f s): %s\n", stall.how,
                  stall.given_up_after[i], limit, stall.outcomes[i].c_str());
    }
  }
  EXPECT_EQ(slow_line.complete_requests(), kRoads.size());
  for (const Stalled& stall : stalls)
    for (const auto& service : stall.services) EXPECT_EQ(service->complete_requests(), 1u) << stall.how;
}

}  // namespace
