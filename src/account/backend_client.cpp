#include "account/backend_client.hpp"

#ifndef VQ_BACKEND_URL
#error "VQ_BACKEND_URL must be defined by the build"
#endif

namespace vq::account {

std::string_view builtin_backend_url() { return VQ_BACKEND_URL; }

std::string request_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

http::Client backend_client() {
  return backend_client_or_default(http::Client::build(http::ClientOptions{kBackendTimeout}));
}

http::Client backend_client_or_default(Result<http::Client> built) {
  if (built) return std::move(*built);
  return http::Client::with_defaults();
}

std::expected<http::Response, http::Failure> backend_send(const http::Client& client, const http::Request& request) {
  auto answer = client.send(request);
  if (!answer && answer.error().kind == http::FailureKind::read) {
    // A part of a success answer is not trusted; of an error answer it is kept to be shown.
    int status = answer.error().status;
    bool success = status >= 200 && status <= 299;
    return http::Response{status, success ? std::string() : std::move(answer.error().body)};
  }
  return answer;
}

}  // namespace vq::account
