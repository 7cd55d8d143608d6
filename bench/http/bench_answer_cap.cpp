// The memory that oversized answers cost the HTTP client: a 100 MB error page and a 1 GB
// success answer from a loopback server, each made as it is sent. Prints the growth of this
// process's peak resident memory over each request.
// Goal: each answer costs at most 12 MiB: the 4 MiB cap, the copy while its buffer grows, and
// its text.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "platform/http/http_client.hpp"
#include "support/huge_body.hpp"
#include "support/loopback_server.hpp"

namespace {

std::size_t peak_memory_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main() {
  vq::test::LoopbackServer server;
  server.server.Get("/huge/(\\d+)/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    vq::test::huge_answer(res, std::stoi(req.matches[1]), std::stoull(req.matches[2]));
  });
  server.start();
  vq::http::Client client = vq::http::Client::with_defaults();
  // A small request first, so that the client's own set-up is not counted.
  (void)client.send({"GET", server.base() + "/huge/200/10", {}, {}, {}});

  struct Case {
    const char* name;
    int status;
    std::size_t size;
  } cases[] = {{"100 MB error answer", 500, std::size_t{100} << 20},
               {"1 GB success answer", 200, std::size_t{1} << 30}};
  std::printf("goal: peak memory growth per oversized answer <= 12 MiB (the cap is %zu bytes)\n",
              vq::http::kMaxAnswerBytes);
  for (const auto& c : cases) {
    std::size_t before = peak_memory_bytes();
    auto answer = client.send(
        {"GET", server.base() + "/huge/" + std::to_string(c.status) + "/" + std::to_string(c.size), {}, {}, {}});
    double growth_mib = static_cast<double>(peak_memory_bytes() - before) / (1024.0 * 1024.0);
    std::printf("%s: %s; peak memory growth %.1f MiB\n", c.name,
                answer ? "read whole (not capped!)" : answer.error().message.c_str(), growth_mib);
  }
  return 0;
}
