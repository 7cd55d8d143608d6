#pragma once
// The vendor backend for the account tests: the shared loopback stand-in (handlers keyed
// "GET /api/auth/me", "POST /api/transcribe", ...), and a capture of one request's raw bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/loopback_service.hpp"
#include "support/raw_http.hpp"

namespace vq::testing {

using FakeBackend = test::LoopbackService;
using test::SeenRequest;
using test::unreachable_url;

// Takes one request on a loopback port and keeps its bytes exactly as they arrived (the
// server above parses multipart bodies away), then answers 200 with a fixed JSON body.
class RawCapture {
 public:
  explicit RawCapture(std::string answer_body) : answer_(std::move(answer_body)) {
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawCapture() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  RawCapture(const RawCapture&) = delete;
  RawCapture& operator=(const RawCapture&) = delete;

  std::string url() const { return listener_.url(); }
  // Header block and body; valid after the request has been answered.
  std::string head() const { return head_; }
  std::string body() const { return body_; }

 private:
  void serve_one() {
    int fd = ::accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    std::string data;
    if (auto end = test::read_head(fd, data)) {
      head_ = data.substr(0, *end + 2);
      test::read_to(fd, data, *end + 4 + test::content_length(head_));
      body_ = data.substr(*end + 4);
      test::send_json_ok(fd, answer_);
    }
    ::close(fd);
  }

  std::string answer_;
  test::LoopbackListener listener_{1};
  std::thread thread_;
  std::string head_, body_;
};

}  // namespace vq::testing
