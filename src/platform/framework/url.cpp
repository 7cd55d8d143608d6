/*
 * Parses text into a Url through GLib's GUri and fails with a message that quotes the input. It
 * also decides whether an address belongs to the program's own asset origin by comparing the
 * lower-cased scheme and host with kAssetScheme and kAssetHost.
 */
#include "platform/framework/url.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "lib/c_handle.hpp"

namespace vq::framework {

Result<Url> parse_url(std::string_view text) {
  // GUri needs a NUL-terminated string, and a string_view need not end in one; the copy provides
  // it.
  std::string copy(text);
  UniqueCPtr<GError, g_error_free> error;
  UniqueCPtr<GUri, g_uri_unref> uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, out_ptr(error)));
  if (!uri) {
    std::string message = error ? error->message : "unknown error";
    return fail(fmt::format("invalid URL \"{}\": {}", text, message));
  }
  Url url;
  // The stored text is GUri's re-serialised form, not the input exactly as given.
  url.text = UniqueCPtr<gchar, g_free>(g_uri_to_string(uri.get())).get();
  url.scheme = g_uri_get_scheme(uri.get());
  if (const char* host = g_uri_get_host(uri.get())) url.host = host;
  // GUri reports an absent port as -1, so port stays empty unless the address wrote one.
  if (g_uri_get_port(uri.get()) >= 0) url.port = g_uri_get_port(uri.get());
  url.path = g_uri_get_path(uri.get());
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
