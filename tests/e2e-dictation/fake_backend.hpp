#pragma once
// The vendor backend as the dictation road meets it, on a loopback port of its own: the
// profile request, the upload and the improvement. It records what arrived so that a test
// can check the program's side of the exchange.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vq::e2e {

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

class FakeBackend {
 public:
  // `transcript` answers the upload with status 200; `upload_status` other than 200 answers
  // it with that status and a short body instead.
  FakeBackend(std::string transcript, int upload_status) : transcript_(std::move(transcript)), status_(upload_status) {
    // Without it, a reply written in two pieces waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.Get("/api/auth/me", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      me_authorizations_.push_back(req.get_header_value("Authorization"));
      res.set_content(R"({"user":{"email":"e2e@example.com"}})", "application/json");
    });
    server_.Post("/api/transcribe", [this](const httplib::Request& req, httplib::Response& res) {
      ReceivedUpload upload;
      upload.authorization = req.get_header_value("Authorization");
      if ((upload.has_file = req.has_file("file"))) {
        auto file = req.get_file_value("file");
        upload.file_name = file.filename;
        upload.file_type = file.content_type;
        upload.file_content = file.content;
      }
      if ((upload.has_language = req.has_file("language"))) upload.language = req.get_file_value("language").content;
      {
        std::lock_guard lock(mutex_);
        uploads_.push_back(std::move(upload));
      }
      if (auto hold = upload_hold_ms_.load(); hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      if (status_ != 200) {
        res.status = status_;
        res.set_content(R"({"error":"refused"})", "application/json");
        return;
      }
      res.set_content(nlohmann::json{{"data", {{"text", transcript_}}}}.dump(), "application/json");
    });
    server_.Post("/api/improve", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        improves_.push_back({req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body});
      }
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
        res.status = 400;
        return;
      }
      res.set_content(nlohmann::json{{"data", {{"improved", body["text"].get<std::string>() + "."}}}}.dump(),
                      "application/json");
    });
    // The socket listens once bound; requests wait in its backlog until the thread accepts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~FakeBackend() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<ReceivedUpload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::vector<ReceivedImprove> improves() const {
    std::lock_guard lock(mutex_);
    return improves_;
  }
  std::vector<std::string> me_authorizations() const {
    std::lock_guard lock(mutex_);
    return me_authorizations_;
  }

  // Later uploads are answered only after this long: a dictation that stays in processing.
  void hold_uploads(std::chrono::milliseconds hold) { upload_hold_ms_ = static_cast<int>(hold.count()); }

 private:
  httplib::Server server_;
  std::string transcript_;
  int status_;
  std::atomic<int> upload_hold_ms_{0};
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedUpload> uploads_;
  std::vector<ReceivedImprove> improves_;
  std::vector<std::string> me_authorizations_;
};

}  // namespace vq::e2e
