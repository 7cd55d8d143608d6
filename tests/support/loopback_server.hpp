#pragma once
// An in-process HTTP server on 127.0.0.1 (cpp-httplib). Register the routes on `server`,
// then call start(). RequestSeen and record() keep what arrived for the tests that check the
// client's side of the exchange byte by byte.
#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vq::test {

struct FormPartSeen {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// What arrived with one request. Header names are as httplib reports them; the pseudo
// headers httplib adds itself (REMOTE_ADDR and the like) are left out.
struct RequestSeen {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FormPartSeen> parts;
  std::string remote_port;

  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
  }
  bool has_header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

// The header names of a request, in lower case.
inline std::set<std::string> lower_names(const RequestSeen& seen) {
  std::set<std::string> names;
  for (const auto& [name, value] : seen.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    names.insert(lower);
  }
  return names;
}

class LoopbackServer {
 public:
  LoopbackServer() {
    // Loopback requests must never go through a proxy of the environment. Written only when
    // it differs, as other threads of the test may read the environment.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const char* now = std::getenv(name);
      if (now == nullptr || std::string_view(now) != kNoProxy) ::setenv(name, kNoProxy, 1);
    }
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void start() {
    // Without it, a header write and a body write meet the peer's delayed ACK (40 ms each).
    server.set_tcp_nodelay(true);
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on loopback");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    release();
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // For handlers that must answer late: waits until release() or the limit.
  void hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, limit, [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  // Records a request (called from a handler).
  void record(const httplib::Request& req, std::string body = {}, std::vector<FormPartSeen> parts = {}) {
    RequestSeen seen{req.method, req.path, {}, std::move(body), std::move(parts), {}};
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      if (name == "REMOTE_PORT") {
        seen.remote_port = value;
        continue;
      }
      seen.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
  }

  // Records a request with its whole body, plain or multipart (for POST routes).
  void record_with_body(const httplib::Request& req, const httplib::ContentReader& reader) {
    std::string body;
    std::vector<FormPartSeen> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    record(req, std::move(body), std::move(parts));
  }

  std::vector<RequestSeen> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<RequestSeen> requests_;

  static constexpr const char* kNoProxy = "127.0.0.1,localhost";
};

}  // namespace vq::test
