#pragma once
// The vendor backend on a loopback port, answering every request at once with a fixed
// transcript, so that a figure holds the program's own time only.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace vq::bench {

class InstantBackend {
 public:
  explicit InstantBackend(std::string transcript) : transcript_(std::move(transcript)) {
    // Without it, a reply written in two pieces waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user":{"email":"bench@example.com"}})", "application/json");
    });
    server_.Post("/api/transcribe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"data", {{"text", transcript_}}}}.dump(), "application/json");
    });
    server_.Post("/api/improve", [](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
        res.status = 400;
        return;
      }
      res.set_content(nlohmann::json{{"data", {{"improved", body["text"].get<std::string>() + "."}}}}.dump(),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~InstantBackend() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  InstantBackend(const InstantBackend&) = delete;
  InstantBackend& operator=(const InstantBackend&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::string transcript_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace vq::bench
