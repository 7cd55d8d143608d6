// The end of the program: requests under way are given up and none goes out afterwards.
// A program of its own, since abandoning is for good in a process.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/http/abandon.hpp"
#include "platform/http/http_client.hpp"
#include "support/raw_http.hpp"

namespace vq::http {
namespace {

using namespace std::chrono_literals;

// A service that takes each connection and never answers: only the abandoning can end the
// requests before their (long) time-out.
struct Case {
  const char* name;
  std::size_t body_size;  // a body too large to fit the socket buffers keeps the upload going
};

TEST(AbandonRequests, EndsEveryRequestUnderWayAndStopsLaterOnes) {
  const Case cases[] = {{"waiting for the answer", 10}, {"in the middle of its upload", 64u << 20}};
  test::LoopbackListener service;
  std::vector<Client> clients;
  clients.reserve(std::size(cases));  // the requests under way refer to their clients
  std::vector<std::future<std::expected<Response, Failure>>> sent;
  std::vector<int> taken;
  for (const Case& c : cases) {
    auto client = Client::build(ClientOptions{std::chrono::minutes(10)});
    ASSERT_TRUE(client) << client.error();
    clients.push_back(std::move(*client));
    Request request{"POST",
                    service.url() + "/api/transcribe",
                    {{"Content-Type", "text/plain"}},
                    std::string(c.body_size, 'x'),
                    std::nullopt};
    sent.push_back(
        std::async(std::launch::async, [&client = clients.back(), request] { return client.send(request); }));
    int fd = ::accept4(service.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0) << c.name;
    taken.push_back(fd);
  }
  std::string head;
  ASSERT_TRUE(test::read_head(taken[0], head)) << "the first request was not sent";

  EXPECT_FALSE(requests_abandoned());
  abandon_requests();
  EXPECT_TRUE(requests_abandoned());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].wait_for(60s), std::future_status::ready) << cases[i].name << ": still under way";
    auto outcome = sent[i].get();
    ASSERT_FALSE(outcome) << cases[i].name;
    EXPECT_EQ(outcome.error().kind, FailureKind::send) << cases[i].name;
    EXPECT_EQ(outcome.error().message, kAbandoned) << cases[i].name;
  }

  // A later request fails at once, before it connects; a fresh client as well.
  auto fresh = Client::build(ClientOptions{std::chrono::minutes(10)});
  ASSERT_TRUE(fresh) << fresh.error();
  for (const Client* client : {&clients[0], &*fresh}) {
    auto later = client->send(Request{"GET", service.url() + "/api/auth/me", {}, std::nullopt, std::nullopt});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, kAbandoned);
  }
  pollfd waiting{service.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a request after the abandoning reached the service";
  for (int fd : taken) ::close(fd);
}

}  // namespace
}  // namespace vq::http
