#pragma once
// An absolute URL, parsed once (RFC 3986 through GLib's GUri).
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::framework {

struct Url {
  std::string text;  // the normalised form
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;
};

Result<Url> parse_url(std::string_view text);

// True when the address is the program's own page: scheme "app", host "localhost".
bool is_own_origin(std::string_view uri);

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";

}  // namespace vq::framework
