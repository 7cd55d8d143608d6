// Plain http:// to anything but this computer is refused before a connection is made, for
// every backend request. The far addresses are made real inside a private network namespace:
// a documentation-range address on the loopback device, a hosts file that puts names on it,
// and a listener on each address that counts the connections reaching it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/backend_client.hpp"
#include "account/backend_outcomes.hpp"
#include "account/backend_requests.hpp"
#include "account/sign_in.hpp"
#include "integration/account/sign_in_fixture.hpp"
#include "support/private_namespace.hpp"
#include "support/raw_http.hpp"

namespace vq::account {
namespace {

namespace fs = std::filesystem;

// Documentation range: inside the namespace it stands for a host on the local network.
constexpr const char* kLanAddress = "192.0.2.1";
constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "::1 localhost\n"
    "192.0.2.1 example.org localhost.example.org 127.0.0.1.example.org\n";
constexpr const char* kRefusalReason =
    ": the backend address must begin with https:// (http:// is allowed only for this computer)";

std::string errno_text() { return std::strerror(errno); }

// Why the process is not inside its private network, or empty once it is.
std::string enter_private_network() {
  if (::geteuid() != 0) return "needs root for a private mount and network namespace";
  std::string folder = (fs::temp_directory_path() / "vq-plain-http.XXXXXX").string();
  if (!::mkdtemp(folder.data())) return "cannot create a temporary folder";
  const fs::path hosts = fs::path(folder) / "hosts";
  std::ofstream(hosts) << kHosts;
  std::string missing = test::enter_private_namespace({{hosts, "/etc/hosts"}}, {kLanAddress});
  std::error_code ignored;
  fs::remove_all(folder, ignored);  // the mount keeps the file
  return missing;
}

std::string& network_missing() {
  static std::string missing = "the private network was not set up";
  return missing;
}

class PrivateNetworkEnvironment : public testing::Environment {
 public:
  // Before any test starts a thread: a process with threads cannot change its mount namespace.
  void SetUp() override { network_missing() = enter_private_network(); }
};
[[maybe_unused]] testing::Environment* const kNetwork =
    testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

// A listener on one address and port that counts the connections reaching it. A plain-HTTP
// door answers each request with {"text":"heard"}; a TLS door hangs up at once.
class Door {
 public:
  Door(const char* address, int port, bool answers_http) : answers_http_(answers_http) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<std::uint16_t>(port));
      size = sizeof *v4;
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
               ::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<std::uint16_t>(port));
      size = sizeof *v6;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (size == 0 || fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd_, 8) != 0) {
      std::string why = errno_text();
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error(std::string("cannot listen on ") + address + ": " + why);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Door() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // What reached the door since the last clear(): connections, and the last request's head.
  int connections() const { return connections_; }
  std::string head() const {
    std::lock_guard lock(mutex_);
    return head_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    connections_ = 0;
    head_.clear();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      std::string data;
      if (auto end = answers_http_ ? test::read_head(client, data) : std::nullopt) {
        std::string head = data.substr(0, *end + 2);
        test::read_to(client, data, *end + 4 + test::content_length(head));
        {
          // Kept before the answer, which ends the client's wait.
          std::lock_guard lock(mutex_);
          head_ = head;
        }
        test::send_json_ok(client, R"({"text":"heard"})");
      }
      ::close(client);
    }
  }

  bool answers_http_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string head_;
  std::thread thread_;
};

class PlainHttpTest : public test::SignInTest {
 protected:
  void SetUp() override {
    if (const auto& missing = network_missing(); !missing.empty()) GTEST_SKIP() << missing;
    test::SignInTest::SetUp();
    loopback_ = std::make_unique<Door>("127.0.0.1", 80, true);
    loopback6_ = std::make_unique<Door>("::1", 80, true);
    lan_ = std::make_unique<Door>(kLanAddress, 80, true);
    lan_tls_ = std::make_unique<Door>(kLanAddress, 443, false);
  }

  std::unique_ptr<Door> loopback_, loopback6_, lan_, lan_tls_;
};

TEST_F(PlainHttpTest, BackendAddressesAreSentOrRefused) {
  enum class Reaches { nothing, lan_tls, loopback, loopback6, either_loopback };
  struct Case {
    const char* base;
    Reaches reaches;
    const char* refused_host;  // the host that the refusal names
  } cases[] = {
      {"https://example.org", Reaches::lan_tls, nullptr},
      {"https://192.0.2.1", Reaches::lan_tls, nullptr},
      {"http://127.0.0.1:80", Reaches::loopback, nullptr},
      {"http://localhost:80", Reaches::either_loopback, nullptr},
      {"http://[::1]:80", Reaches::loopback6, nullptr},
      {"http://192.0.2.1", Reaches::nothing, "192.0.2.1"},
      {"http://example.org", Reaches::nothing, "example.org"},
      {"HTTP://example.org:80/", Reaches::nothing, "example.org"},
      {"http://127.0.0.1@example.org", Reaches::nothing, "example.org"},
      {"http://localhost.example.org", Reaches::nothing, "localhost.example.org"},
      {"http://127.0.0.1.example.org", Reaches::nothing, "127.0.0.1.example.org"},
  };
  for (const auto& c : cases) {
    for (Door* door : {loopback_.get(), loopback6_.get(), lan_.get(), lan_tls_.get()}) door->clear();
    auto client = http::Client::build(http::ClientOptions{std::chrono::seconds(5)});
    ASSERT_TRUE(client.has_value());
    auto outcome = backend_improve(*client, c.base, "secret-token", "raw text");
    const int loopback_seen = loopback_->connections() + loopback6_->connections();
    const int lan_seen = lan_->connections() + lan_tls_->connections();

    switch (c.reaches) {
      case Reaches::nothing:
        EXPECT_EQ(loopback_seen + lan_seen, 0) << c.base << ": a connection was made";
        ASSERT_TRUE(std::holds_alternative<NotSent>(outcome)) << c.base;
        EXPECT_EQ(std::get<NotSent>(outcome).error,
                  std::string("Refused to send unencrypted to http://") + c.refused_host + kRefusalReason)
            << c.base;
        break;
      case Reaches::lan_tls:
        // The door hangs up, so the hand-shake fails; but the request was on its way.
        EXPECT_GT(lan_tls_->connections(), 0) << c.base;
        EXPECT_EQ(loopback_seen + lan_->connections(), 0) << c.base;
        ASSERT_TRUE(std::holds_alternative<NotSent>(outcome)) << c.base;
        EXPECT_EQ(std::get<NotSent>(outcome).error.find("Refused"), std::string::npos) << c.base;
        break;
      default: {
        EXPECT_EQ(lan_seen, 0) << c.base;
        const Door* named = c.reaches == Reaches::loopback    ? loopback_.get()
                            : c.reaches == Reaches::loopback6 ? loopback6_.get()
                                                              : nullptr;
        EXPECT_GT(named != nullptr ? named->connections() : loopback_seen, 0) << c.base;
        ASSERT_TRUE(std::holds_alternative<BackendText>(outcome)) << c.base;
        EXPECT_EQ(std::get<BackendText>(outcome).text, "heard") << c.base;
        const std::string heads = loopback_->head() + loopback6_->head();
        EXPECT_NE(heads.find("\r\nAuthorization: Bearer secret-token\r\n"), std::string::npos) << c.base;
      }
    }
  }
}

// Each request says in its own words that it was not sent, and nothing changes.
TEST_F(PlainHttpTest, EveryBackendRequestRefusesAFarPlainAddress) {
  constexpr const char* kToken = "vq_farAwayToken0123";
  const std::string refusal = std::string("Refused to send unencrypted to http://example.org") + kRefusalReason;
  Guarded<AuthState> auth{AuthState{std::string(kToken), std::string("ann@example.com"), "http://example.org"}};

  auto login_result = login(auth, "ann@example.com");
  ASSERT_FALSE(login_result.has_value());
  EXPECT_EQ(login_result.error(), "Login request failed: " + refusal);

  auto verified = verify_token(auth, "483920");
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "Verify request failed: " + refusal);

  capture_.clear();
  refresh_profile(auth, kToken, "http://example.org");
  EXPECT_EQ(capture_.messages(log::kApp),
            std::vector<std::string>{"Failed to reach backend for profile refresh: " + refusal});
  EXPECT_EQ(auth.lock()->auth_token, kToken);
  EXPECT_EQ(auth.lock()->email, "ann@example.com");

  const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F'};
  auto up = backend_transcribe(backend_client(), "http://example.org", kToken, wav, "en");
  ASSERT_TRUE(std::holds_alternative<NotSent>(up));
  EXPECT_EQ(std::get<NotSent>(up).error, refusal);
  auto im = backend_improve(backend_client(), "http://example.org", kToken, "raw text");
  ASSERT_TRUE(std::holds_alternative<NotSent>(im));
  EXPECT_EQ(std::get<NotSent>(im).error, refusal);

  EXPECT_EQ(lan_->connections() + lan_tls_->connections(), 0);
  EXPECT_TRUE(secret_kept("483920"));
  EXPECT_TRUE(secret_kept(kToken));
}

}  // namespace
}  // namespace vq::account
