#pragma once
// Where the vendor backend's requests go.
#include <string>
#include <string_view>

namespace vq::account {

// The base URL used when config.json names none; chosen when the program is built.
std::string_view builtin_backend_url();

// The base URL with every trailing "/" removed, followed directly by the path. The stored
// base URL itself is never changed.
std::string request_url(std::string_view base_url, std::string_view path);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), so that the text always
// stays one query value.
std::string percent_encode(std::string_view text);

}  // namespace vq::account
