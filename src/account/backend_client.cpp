#include "account/backend_client.hpp"

namespace vq::account {

http::Client backend_client() {
  return backend_client_or_default(http::Client::build(http::ClientOptions{kBackendTimeout}));
}

http::Client backend_client_or_default(Result<http::Client> built) {
  if (built) return std::move(*built);
  return http::Client::with_defaults();
}

}  // namespace vq::account

namespace vq::account {
namespace {

constexpr const char* kNoWebScheme = "URL does not begin with http:// or https://";

// libcurl would guess a scheme for "host/path" and also speaks file:, ftp: and more; the
// bearer token and the sign-in code go only to a web address.
bool has_web_scheme(std::string_view url) {
  auto starts_with_ignoring_case = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

}  // namespace

std::expected<http::Response, http::Failure> backend_send(const http::Client& client, const http::Request& request) {
  if (!has_web_scheme(request.url)) return std::unexpected(http::Failure{http::FailureKind::send, kNoWebScheme});
  auto answer = client.send(request);
  if (!answer && answer.error().kind == http::FailureKind::read)
    return http::Response{answer.error().status, std::string()};
  return answer;
}

}  // namespace vq::account
