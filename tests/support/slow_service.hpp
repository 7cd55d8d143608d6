#pragma once
// A service on a slow line, on 127.0.0.1: it takes in each request no faster than a given
// rate, as a slow uplink delivers it, and then answers with a fixed JSON body. Without an
// answer it takes the request in and then keeps the connection open without a word, as a
// stalled service does; stopping half-way, it sends the status, the headers and half of the
// body before it falls silent. It keeps the instant of the last byte that it took in or sent.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.hpp"

namespace vq::test {

class SlowService {
 public:
  // `bytes_per_second` 0: as fast as it comes.
  SlowService(std::size_t bytes_per_second, std::optional<std::string> answer, bool stop_half_way = false)
      : rate_(bytes_per_second), answer_(std::move(answer)), stop_half_way_(stop_half_way) {
    // Small buffers on our side, so that what the client counts as sent is close to what
    // this side has taken in: the pace of reading is the pace of the line.
    int size = 32 * 1024;
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~SlowService() {
    stop_ = true;
    accepter_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  SlowService(const SlowService&) = delete;
  SlowService& operator=(const SlowService&) = delete;

  std::string url() const { return listener_.url(); }
  // Request bodies taken in whole.
  std::size_t complete_requests() const { return complete_; }
  std::chrono::steady_clock::time_point last_byte() const {
    std::lock_guard lock(last_byte_mutex_);
    return last_byte_;
  }

 private:
  bool stopping() const { return stop_; }

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Waits until `fd` has data or the service stops; false when it stops.
  bool wait_readable(int fd) {
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve(int fd) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    std::string data;
    std::optional<std::size_t> head_end;
    std::size_t total = 0;
    char chunk[4096];
    for (;;) {
      if (head_end && data.size() >= *head_end + 4 + content_length(std::string_view(data).substr(0, *head_end))) break;
      std::size_t allowed = sizeof chunk;
      if (rate_ != 0) {
        double seconds = std::chrono::duration<double>(clock::now() - started).count();
        auto budget = static_cast<std::size_t>(seconds * static_cast<double>(rate_)) + sizeof chunk;
        if (budget <= total) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (stopping()) return;
          continue;
        }
        allowed = std::min(allowed, budget - total);
      }
      if (!wait_readable(fd)) return;
      ssize_t n = ::recv(fd, chunk, allowed, 0);
      if (n <= 0) return;
      moved();
      total += static_cast<std::size_t>(n);
      data.append(chunk, static_cast<std::size_t>(n));
      if (!head_end) {
        if (auto end = data.find("\r\n\r\n"); end != std::string::npos) head_end = end;
      }
    }
    ++complete_;
    if (answer_ && !stop_half_way_) {
      send_json_ok(fd, *answer_);
      moved();
      return;
    }
    if (answer_) {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(answer_->size()) + "\r\n\r\n" + answer_->substr(0, answer_->size() / 2);
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      moved();
    }
    // Stalled: the connection stays open and silent until the client gives up or the end.
    char sink[4096];
    while (wait_readable(fd))
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }

  void moved() {
    std::lock_guard lock(last_byte_mutex_);
    last_byte_ = std::chrono::steady_clock::now();
  }

  std::size_t rate_;
  std::optional<std::string> answer_;
  bool stop_half_way_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> complete_{0};
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  // Apart from mutex_, which the destructor holds while it waits for the connections.
  mutable std::mutex last_byte_mutex_;
  std::chrono::steady_clock::time_point last_byte_{};
};

}  // namespace vq::test
