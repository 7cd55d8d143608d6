#pragma once
// A small W3C WebDriver client over loopback HTTP, enough to drive the program's window:
// sessions, scripts, elements, clicks, typing and screenshots. Every call is timed out, since
// a driver whose browser refuses automation never answers.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/result.hpp"

namespace vq::test {

class WebDriverClient {
 public:
  explicit WebDriverClient(int port);

  // GET /status answers ready.
  bool ready();
  // Starts the program as the session's browser; without a binary, attaches to the driver's target.
  vq::Status open_session(const std::string& binary, int timeout_seconds);
  vq::Status close_session();
  bool has_session() const { return !session_.empty(); }

  vq::Result<nlohmann::json> url();
  vq::Result<nlohmann::json> title();
  // Runs the script as a function body in the page; "return await ..." waits for a promise.
  vq::Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Runs the script with a callback as its last argument; the value handed to it is the answer.
  vq::Result<nlohmann::json> execute_async(const std::string& script,
                                           const nlohmann::json& args = nlohmann::json::array());
  vq::Result<std::string> find(const std::string& css);
  vq::Status click(const std::string& element);
  vq::Status send_keys(const std::string& element, const std::string& text);
  vq::Result<bool> enabled(const std::string& element);
  // The page as a PNG file.
  vq::Result<std::string> screenshot();

 private:
  vq::Result<nlohmann::json> call(const std::string& method, const std::string& path,
                                  const nlohmann::json& body = nlohmann::json::object());
  httplib::Client http_;
  std::string session_;
};

std::string base64_decode(const std::string& text);

}  // namespace vq::test
