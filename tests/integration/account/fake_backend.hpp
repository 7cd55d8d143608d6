#pragma once
// An in-process stand-in for the vendor backend on a loopback port: answers each path with
// a handler given by the test and keeps every request it saw.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::testing {

struct SeenRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent on the request line, query included
  std::string body;  // empty for a multipart body: see `files`
  httplib::Headers headers;
  httplib::Params params;
  httplib::MultipartFormDataMap files;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeBackend {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeBackend() {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(SeenRequest{req.method, req.path, req.target, req.body, req.headers, req.params, req.files});
        if (auto it = handlers_.find(req.method + " " + req.path); it != handlers_.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    };
    server_.Get(".*", [route](const httplib::Request& req, httplib::Response& res) { route(req, res); });
    server_.Post(".*", [route](const httplib::Request& req, httplib::Response& res) { route(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeBackend() {
    server_.stop();
    thread_.join();
  }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "GET /api/auth/me", "POST /api/transcribe", ...
  void on(const std::string& method_and_path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method_and_path] = std::move(handler);
  }
  // Answers with a fixed status and body.
  void answer(const std::string& method_and_path, int status, std::string body,
              std::string content_type = "application/json") {
    on(method_and_path, [status, body = std::move(body), content_type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : seen_) n += r.path == path ? 1 : 0;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
};

// Takes one request on a loopback port and keeps its bytes exactly as they arrived (the
// server above parses multipart bodies away), then answers 200 with a fixed JSON body.
class RawCapture {
 public:
  explicit RawCapture(std::string answer_body) : answer_(std::move(answer_body)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 1);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawCapture() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Header block and body; valid after the request has been answered.
  std::string head() const { return head_; }
  std::string body() const { return body_; }

 private:
  void serve_one() {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string data;
    char buf[4096];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      end = data.find("\r\n\r\n");
    }
    if (end != std::string::npos) {
      head_ = data.substr(0, end + 2);
      std::size_t length = 0;
      std::string lower;
      for (char c : head_) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("content-length:"); at != std::string::npos)
        length = std::stoul(head_.substr(at + 15));
      body_ = data.substr(end + 4);
      while (body_.size() < length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        body_.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  std::string answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_, body_;
};

// A base URL on which nothing listens: a port that was just bound and released.
inline std::string unreachable_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace vq::testing
