#include "platform/framework/url.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace vq::framework {

Result<Url> parse_url(std::string_view text) {
  std::string copy(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(fmt::format("invalid URL \"{}\": {}", text, message));
  }
  Url url;
  gchar* normalised = g_uri_to_string(uri);
  url.text = normalised;
  g_free(normalised);
  url.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) url.host = host;
  if (g_uri_get_port(uri) >= 0) url.port = g_uri_get_port(uri);
  url.path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return url;
}

bool is_own_origin(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url) return false;
  // GUri keeps the scheme's case; a scheme is case-insensitive, a host here too.
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
  };
  return lower(url->scheme) == kAssetScheme && lower(url->host) == kAssetHost && !url->port;
}

}  // namespace vq::framework
