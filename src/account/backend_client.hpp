#pragma once
// Where the vendor backend's requests go, and the HTTP clients that send them. A new client is
// built for every request; nothing is pooled.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/http/http_client.hpp"

namespace vq::account {

// The base URL used when config.json names none; chosen when the program is built.
std::string_view builtin_backend_url();

// The base URL with every trailing "/" removed, followed directly by the path. The stored
// base URL itself is never changed.
std::string request_url(std::string_view base_url, std::string_view path);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), so that the text always
// stays one query value.
std::string percent_encode(std::string_view text);

inline constexpr std::chrono::seconds kBackendTimeout{15};

// A client with the 15-second stall time-out; the default client when that cannot be built.
http::Client backend_client();

// The built client, or the default client in place of a build error (which is dropped).
http::Client backend_client_or_default(Result<http::Client> built);

// Why a request to this address must not go out, or nothing. Plain http:// would carry the
// bearer token and the sign-in code readable to every hop, so it may only name this computer
// (127.0.0.0/8, ::1, localhost), which development and tests use. Other schemes are left to
// the HTTP client.
std::optional<std::string> plain_http_refusal(std::string_view url);

// Sends one request; only to an https:// address or a plain http:// one of this computer
// (anything else fails as not sent, never reaching libcurl's scheme guessing or its other
// protocols). A status that arrived with a body that could not be read counts as an answer with
// the empty body, or for a status outside 200-299 with what had arrived of it (at most the
// client's cap); only a failure before any status is an error.
std::expected<http::Response, http::Failure> backend_send(const http::Client& client, const http::Request& request);

}  // namespace vq::account
