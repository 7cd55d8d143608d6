// How punctually the HTTP client gives up on a service that has stopped: for each of the
// programs' stall limits (30 s for the speech service and the hotkey upload, 15 s for the
// vendor backend), several requests at once against loopback services that take a 1 MB upload
// in and then send nothing, that stop half-way through their answer, or that take the upload
// in over a 1 Mbit/s line and then send nothing. Prints, per case, how long after the
// service's last byte each request failed, less the limit.
// Goal: every give-up within 1 s of the limit after the service's last byte. (Over the slow
// line the service reads its last bytes a little after the kernel has acknowledged them, which
// is the client's last progress, so that there the give-up looks a little early.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.hpp"
#include "support/slow_service.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr std::size_t kUpload = 1'000'000;

struct Case {
  const char* name;
  std::chrono::seconds limit;
  std::size_t bytes_per_second;  // 0: as fast as loopback carries it
  bool half_answer;
  std::vector<std::unique_ptr<vq::test::SlowService>> services;
  std::vector<double> late;  // seconds beyond the limit, one per run
  std::vector<std::string> errors;
};

}  // namespace

int main() {
  std::vector<Case> cases;
  for (auto limit : {30s, 15s}) {
    cases.push_back({"took the upload in, sent nothing", limit, 0, false, {}, {}, {}});
    cases.push_back({"stopped half-way through its answer", limit, 0, true, {}, {}, {}});
    cases.push_back({"took the upload in at 1 Mbit/s, sent nothing", limit, 125'000, false, {}, {}, {}});
  }
  std::vector<std::thread> threads;
  for (Case& c : cases) {
    c.late.resize(kRuns);
    c.errors.resize(kRuns);
    for (int run = 0; run < kRuns; ++run) {
      c.services.push_back(std::make_unique<vq::test::SlowService>(
          c.bytes_per_second, c.half_answer ? std::optional<std::string>(R"({"text":"half of it"})") : std::nullopt,
          c.half_answer));
    }
    for (int run = 0; run < kRuns; ++run) {
      threads.emplace_back([&c, run] {
        auto client = vq::http::Client::build({c.limit});
        if (!client) return;
        auto answer = client->send({"POST",
                                    c.services[run]->url() + "/upload",
                                    {{"Content-Type", "application/octet-stream"}},
                                    std::string(kUpload, 'x'),
                                    {}});
        const auto ended = Clock::now();
        c.late[run] = std::chrono::duration<double>(ended - c.services[run]->last_byte()).count() -
                      static_cast<double>(c.limit.count());
        c.errors[run] = answer ? "answered" : answer.error().message;
      });
    }
  }
  for (auto& t : threads) t.join();

  std::printf("goal: every give-up within 1 s of the limit after the last byte (runs per case: %d, all at once)\n",
              kRuns);
  bool met = true;
  for (Case& c : cases) {
    std::vector<double> late = c.late;
    std::sort(late.begin(), late.end());
    std::printf("limit %2lld s, service that %s: late by min %+.3f s, median %+.3f s, max %+.3f s; \"%s\"\n",
                static_cast<long long>(c.limit.count()), c.name, late.front(), late[late.size() / 2], late.back(),
                c.errors.front().c_str());
    met = met && late.front() >= -1.0 && late.back() <= 1.0;
  }
  std::printf("%s\n", met ? "goal met" : "goal NOT met");
  return 0;
}
