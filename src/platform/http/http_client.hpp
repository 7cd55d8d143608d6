#pragma once
// A blocking HTTP(S) client over libcurl: a time-out on a stalled exchange, JSON and multipart
// bodies, extra headers, environment proxies honoured. The whole body (up to a cap) is read as
// text before the caller looks at the status.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace vq::http {

struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;      // file parts only
  std::optional<std::string> content_type;  // file parts only
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order; nothing else is added beyond what libcurl needs for the body.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;                 // raw body (e.g. JSON)
  std::optional<std::vector<FormPart>> multipart;  // multipart/form-data body
};

// The most that is read of one answer. The services' real answers are a few kilobytes (the
// transcript of the longest recording, five minutes of speech, is about 5 KB of text; a chat
// answer has at most 1024 tokens; error pages of gateways and proxies, tens of kilobytes), so
// 4 MiB is a hundred times beyond any of them while it keeps the memory that a broken or
// hostile service can take small.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// C0 controls and DEL. In a header a CR or LF would end the line early and turn the rest of
// the value into headers or a body of the sender's choosing; such headers are never sent.
bool has_control_character(std::string_view text);

struct Response {
  int status = 0;
  std::string body;
};

enum class FailureKind {
  form,  // the multipart body could not be built
  send,  // no answer arrived: name look-up, connection, TLS, time-out, invalid URL
  read,  // the status arrived but the body could not be read: a stall while reading, or a
         // body beyond kMaxAnswerBytes
};

struct Failure {
  FailureKind kind;
  std::string message;    // libcurl's description, or the client's own
  int status = 0;         // for `read`: the status that had arrived
  std::string body = {};  // for `read`: what had arrived of the body, as text
};

struct ClientOptions {
  // The limit on a stall: connecting (name look-up and TLS included) must end within it, and
  // an exchange fails once nothing has been sent, acknowledged by the peer or received for
  // this long (within a tenth of a second), with a message that says what stopped, such as
  // "the service sent nothing for 30 s". A slow exchange that keeps moving is never cut off.
  std::optional<std::chrono::milliseconds> timeout;
};

class Client {
 public:
  // Builds a client; fails with libcurl's description when it cannot be built.
  static Result<Client> build(const ClientOptions& options);
  // A client with default settings (30 s stall time-out); never fails.
  static Client with_defaults();

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Blocking; safe to call from several threads (requests on one client are serialised and
  // reuse its connection).
  std::expected<Response, Failure> send(const Request& request) const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "401 Unauthorized"; "599 <unknown status code>" for codes without a standard phrase.
std::string status_text(int status);

}  // namespace vq::http
