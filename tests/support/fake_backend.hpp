#pragma once
// The vendor backend on a loopback port, for every test that needs one.
// - FakeBackend: scripted answers per route ("GET /api/auth/me", "POST /api/transcribe", ...,
//   see LoopbackService), every request kept; or, built with a transcript, the answers of a
//   whole dictation (profile, upload, improvement) as the end-to-end tests meet them.
// - RawCapture: takes one request and keeps its bytes exactly as they arrived.
// - HalfBackend: answers the upload and closes every other connection without an answer.
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_service.hpp"
#include "support/raw_http.hpp"

namespace vq::test {

inline constexpr const char* kTranscribePath = "/api/transcribe";
inline constexpr const char* kImprovePath = "/api/improve";

struct ReceivedUpload {
  std::string authorization;
  bool has_file = false;
  std::string file_name;
  std::string file_type;
  std::string file_content;
  bool has_language = false;
  std::string language;
};

struct ReceivedImprove {
  std::string authorization;
  std::string content_type;
  std::string body;
};

class FakeBackend : public LoopbackService {
 public:
  // No route answers until the test sets one (404).
  FakeBackend() = default;

  // A whole dictation: the profile, the upload (`transcript` with status 200, or a short body
  // with `upload_status` when that is not 200) and the improvement (the text and a full stop).
  FakeBackend(std::string transcript, int upload_status) {
    on("GET /api/auth/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user":{"email":"e2e@example.com"}})", "application/json");
    });
    on("POST /api/transcribe", [hold_ms = upload_hold_ms_, transcript = std::move(transcript), upload_status](
                                   const httplib::Request&, httplib::Response& res) {
      if (auto hold = hold_ms->load(); hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      if (upload_status != 200) {
        res.status = upload_status;
        res.set_content(R"({"error":"refused"})", "application/json");
        return;
      }
      res.set_content(nlohmann::json{{"data", {{"text", transcript}}}}.dump(), "application/json");
    });
    on("POST /api/improve", [](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
        res.status = 400;
        return;
      }
      res.set_content(nlohmann::json{{"data", {{"improved", body["text"].get<std::string>() + "."}}}}.dump(),
                      "application/json");
    });
  }

  // Listening (the loopback server throws when it cannot bind).
  bool ok() const { return true; }

  std::vector<ReceivedUpload> uploads() const {
    std::vector<ReceivedUpload> out;
    for (const auto& r : requests()) {
      if (r.method != "POST" || r.path != kTranscribePath) continue;
      ReceivedUpload upload;
      upload.authorization = r.authorization;
      if (auto file = r.files.find("file"); (upload.has_file = file != r.files.end())) {
        upload.file_name = file->second.filename;
        upload.file_type = file->second.content_type;
        upload.file_content = file->second.content;
      }
      if (auto language = r.files.find("language"); (upload.has_language = language != r.files.end()))
        upload.language = language->second.content;
      out.push_back(std::move(upload));
    }
    return out;
  }
  std::vector<ReceivedImprove> improves() const {
    std::vector<ReceivedImprove> out;
    for (const auto& r : requests())
      if (r.method == "POST" && r.path == kImprovePath)
        out.push_back({r.authorization, r.header("Content-Type"), r.body});
    return out;
  }
  std::vector<std::string> me_authorizations() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r.method == "GET" && r.path == "/api/auth/me") out.push_back(r.authorization);
    return out;
  }

  // Later uploads are answered only after this long: a dictation that stays in processing.
  void hold_uploads(std::chrono::milliseconds hold) { *upload_hold_ms_ = static_cast<int>(hold.count()); }

 private:
  // Shared with the upload handler, which the server (in the base) may still run while this goes.
  std::shared_ptr<std::atomic<int>> upload_hold_ms_ = std::make_shared<std::atomic<int>>(0);
};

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
    if (auto end = read_head(fd, data)) {
      head_ = data.substr(0, *end + 2);
      read_to(fd, data, *end + 4 + content_length(head_));
      body_ = data.substr(*end + 4);
      send_json_ok(fd, answer_);
    }
    ::close(fd);
  }

  std::string answer_;
  LoopbackListener listener_{1};
  std::thread thread_;
  std::string head_, body_;
};

// A backend that answers "/api/transcribe" with a fixed JSON body and closes every other
// request's connection without answering, so that the improvement request gets no answer.
class HalfBackend {
 public:
  explicit HalfBackend(std::string transcribe_body) : body_(std::move(transcribe_body)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HalfBackend() {
    stop_ = true;
    thread_.join();
  }
  HalfBackend(const HalfBackend&) = delete;
  HalfBackend& operator=(const HalfBackend&) = delete;

  std::string url() const { return listener_.url(); }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  // One request per connection; the body is read whole so that closing sends no reset.
  void handle(int client) {
    std::string data;
    auto header_end = read_head(client, data);
    if (!header_end) return;
    std::string head = data.substr(0, *header_end);
    std::string path = head.substr(head.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
    }
    if (path != kTranscribePath) return;
    if (!read_to(client, data, *header_end + 4 + content_length(head))) return;
    send_json_ok(client, body_);
  }

  std::string body_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace vq::test
