#pragma once
// The HTTP clients of the vendor backend's requests. A new client is built for every
// request; nothing is pooled.
#include <chrono>

#include "lib/result.hpp"
#include "platform/http/http_client.hpp"

namespace vq::account {

inline constexpr std::chrono::seconds kBackendTimeout{15};

// A client with the 15-second stall time-out; the default client when that cannot be built.
http::Client backend_client();

// The built client, or the default client in place of a build error (which is dropped).
http::Client backend_client_or_default(Result<http::Client> built);

}  // namespace vq::account

namespace vq::account {

// Sends one request; only to an http:// or https:// address (anything else fails as not
// sent, never reaching libcurl's scheme guessing or its other protocols). A status that arrived with a body that could
// not be read counts as an answer with the empty body, or for a status outside 200-299 with what had arrived of it (at
// most the client's cap); only a failure before any status is an error.
std::expected<http::Response, http::Failure> backend_send(const http::Client& client, const http::Request& request);

}  // namespace vq::account
