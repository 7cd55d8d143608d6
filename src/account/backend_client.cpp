#include "account/backend_client.hpp"

namespace vq::account {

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
