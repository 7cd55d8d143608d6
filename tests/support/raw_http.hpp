#pragma once
// Plain sockets on 127.0.0.1, for the stand-ins that must see a request's bytes as they came
// or answer in ways an HTTP server library does not (closing without an answer), and for a
// base URL on which nothing listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vq::test {

// A listening socket on a free loopback port; closed when this goes.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads from `fd` into `data` until the blank line that ends the header block; the offset of
// that "\r\n\r\n", or nullopt when the peer closed first.
inline std::optional<std::size_t> read_head(int fd, std::string& data) {
  char chunk[65536];
  for (;;) {
    if (auto end = data.find("\r\n\r\n"); end != std::string::npos) return end;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

// The Content-Length of a header block (0 when it has none).
inline std::size_t content_length(std::string_view head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.starts_with("content-length:") ? 0 : lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  at = lower.find(':', at) + 1;
  return std::stoul(std::string(head.substr(at)));
}

// Reads on until `data` holds `size` bytes; false when the peer closed first.
inline bool read_to(int fd, std::string& data, std::size_t size) {
  char chunk[65536];
  while (data.size() < size) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// A whole "200 OK" with a JSON body, after which the connection closes.
inline void send_json_ok(int fd, const std::string& body) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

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

}  // namespace vq::test
