#pragma once
// A stand-in for a remote service on a loopback port: each request is answered by the handler
// the test set for "METHOD /path" or, failing that, for "/path" (any method); anything else
// gets 404. Keeps every request it saw, with the body parsed as httplib parses it.
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace vq::test {

struct SeenRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent on the request line, query included
  std::string body;    // empty for a multipart body: see `files`
  httplib::Headers headers;
  httplib::Params params;
  httplib::MultipartFormDataMap files;
  std::string authorization;  // the Authorization header, or empty

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackService() {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(SeenRequest{req.method, req.path, req.target, req.body, req.headers, req.params, req.files,
                                    req.get_header_value("Authorization")});
        if (auto it = handlers_.find(req.method + " " + req.path); it != handlers_.end())
          handler = it->second;
        else if (auto any = handlers_.find(req.path); any != handlers_.end())
          handler = any->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    };
    loop_.server.Get(".*", route);
    loop_.server.Post(".*", route);
    loop_.start();
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  // `key`: "GET /api/auth/me", or a bare path for every method.
  void on(const std::string& key, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[key] = std::move(handler);
  }
  // Answers with a fixed status and body.
  void answer(const std::string& key, int status, std::string body, std::string content_type = "application/json") {
    on(key, [status, body = std::move(body), content_type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }

  std::string url() const { return loop_.base(); }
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
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  // Last, so that the server stops before what its handlers use goes away.
  LoopbackServer loop_;
};

}  // namespace vq::test
