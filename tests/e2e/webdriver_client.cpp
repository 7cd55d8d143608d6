/*
 * Talks W3C WebDriver to a driver on the loopback port over one httplib client. Every request goes
 * through call, which turns the answer's "value" member, or its error, into a Result. open_session
 * stores the session id that all later paths are built from, so it must succeed before url,
 * execute, find and the rest; close_session forgets it. The element ids that find returns are what
 * click, send_keys and enabled take. Read timeouts are changed around the slow calls and set back
 * to 30 seconds afterwards.
 */
#include "e2e/webdriver_client.hpp"

#include <fmt/format.h>

namespace vq::test {
namespace {

// The member under which a WebDriver answer carries an element reference; find reads the element
// id from it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

WebDriverClient::WebDriverClient(int port) : http_("127.0.0.1", port) {
  // Connecting and writing get 5 seconds and reading gets 30, the default that open_session and
  // screenshot change and then restore.
  http_.set_connection_timeout(5, 0);
  http_.set_read_timeout(30, 0);
  http_.set_write_timeout(5, 0);
}

bool WebDriverClient::ready() {
  auto res = http_.Get("/status");
  if (!res || res->status != 200) return false;
  // Parsing does not throw: a body that is not JSON becomes a discarded value, which is not an
  // object, so the answer is false.
  auto body = nlohmann::json::parse(res->body, nullptr, false);
  return body.is_object() && body["value"].value("ready", false);
}

vq::Result<nlohmann::json> WebDriverClient::call(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body) {
  // Any method other than GET or DELETE goes out as a POST with the body as JSON; the default body
  // is an empty object.
  httplib::Result res = method == "GET"      ? http_.Get(path.c_str())
                        : method == "DELETE" ? http_.Delete(path.c_str())
                                             : http_.Post(path.c_str(), body.dump(), "application/json");
  // No HTTP answer at all, such as a timeout or a refused connection, is reported with httplib's
  // error name.
  if (!res) return vq::fail(fmt::format("{} {}: no answer ({})", method, path, httplib::to_string(res.error())));
  auto answer = nlohmann::json::parse(res->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("value"))
    return vq::fail(fmt::format("{} {}: {} {}", method, path, res->status, res->body));
  const auto& value = answer["value"];
  // Only the status tells an error: a script may well answer an object with an "error" member.
  if (res->status != 200) {
    // An error object gives its error code and message joined by a colon; any other value is
    // dumped whole.
    std::string what = value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : value.dump();
    return vq::fail(fmt::format("{} {}: {} {}", method, path, res->status, what));
  }
  return value;
}

vq::Status WebDriverClient::open_session(const std::string& binary, int timeout_seconds) {
  // Starting the browser may take longer than a normal read, so the caller's timeout holds for
  // this one request, and 30 seconds is restored before the outcome is checked.
  http_.set_read_timeout(timeout_seconds, 0);
  // Without a binary the driver attaches to the browser named on its command line.
  nlohmann::json options = binary.empty() ? nlohmann::json::object()
                                          : nlohmann::json{{"binary", binary}, {"args", {"--automation"}}};
  nlohmann::json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto value = call("POST", "/session", caps);
  http_.set_read_timeout(30, 0);
  if (!value) return vq::fail(value.error());
  if (!value->contains("sessionId") || !(*value)["sessionId"].is_string())
    return vq::fail("the new session has no id: " + value->dump());
  // Every later call builds its path from this id.
  session_ = (*value)["sessionId"].get<std::string>();
  return {};
}

vq::Status WebDriverClient::close_session() {
  if (session_.empty()) return {};
  auto value = call("DELETE", "/session/" + session_);
  // The id is dropped even when the DELETE fails, so has_session turns false and a second close
  // does nothing.
  session_.clear();
  if (!value) return vq::fail(value.error());
  return {};
}

vq::Result<nlohmann::json> WebDriverClient::url() { return call("GET", "/session/" + session_ + "/url"); }
vq::Result<nlohmann::json> WebDriverClient::title() { return call("GET", "/session/" + session_ + "/title"); }

vq::Result<nlohmann::json> WebDriverClient::execute(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

vq::Result<nlohmann::json> WebDriverClient::execute_async(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

vq::Result<std::string> WebDriverClient::find(const std::string& css) {
  auto value = call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
  if (!value) return vq::fail(value.error());
  if (!value->is_object() || !value->contains(kElementKey)) return vq::fail("not an element: " + value->dump());
  // The id is read as a string, the form that click, send_keys and enabled take.
  return (*value)[kElementKey].get<std::string>();
}

vq::Status WebDriverClient::click(const std::string& element) {
  auto value = call("POST", "/session/" + session_ + "/element/" + element + "/click");
  if (!value) return vq::fail(value.error());
  return {};
}

vq::Status WebDriverClient::send_keys(const std::string& element, const std::string& text) {
  auto value = call("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
  if (!value) return vq::fail(value.error());
  return {};
}

vq::Result<bool> WebDriverClient::enabled(const std::string& element) {
  auto value = call("GET", "/session/" + session_ + "/element/" + element + "/enabled");
  if (!value) return vq::fail(value.error());
  if (!value->is_boolean()) return vq::fail("not a boolean: " + value->dump());
  return value->get<bool>();
}

vq::Result<std::string> WebDriverClient::screenshot() {
  // This read gets 10 seconds instead of 30, and the default is restored before the answer is
  // checked.
  http_.set_read_timeout(10, 0);
  auto value = call("GET", "/session/" + session_ + "/screenshot");
  http_.set_read_timeout(30, 0);
  if (!value) return vq::fail(value.error());
  if (!value->is_string()) return vq::fail("not a base64 text: " + value->dump().substr(0, 200));
  return base64_decode(value->get<std::string>());
}

// Decodes standard base64 and skips every character outside its alphabet, so padding and line
// breaks are ignored.
std::string base64_decode(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int d = digit(c);
    if (d < 0) continue;  // padding and line breaks
    // Each digit adds 6 bits, and whenever 8 are pending the oldest 8 become a byte. For four
    // digits: 6 bits, no byte; 12, a byte, 4 left; 10, a byte, 2 left; 8, a byte, 0 left. Four
    // digits make three bytes.
    bits = (bits << 6) | static_cast<unsigned>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits shifted out of the top of the unsigned are lost, which does no harm, because only the
      // pending low bits are still needed and the mask keeps one byte.
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

}  // namespace vq::test
