/*
 * Decides whether the web view loads an address, refuses it, or hands it to the system.
 */
#include "platform/framework/navigation.hpp"

#include <glib.h>

#include <string>

#include "platform/framework/url.hpp"

namespace vq::framework {

bool is_external_link(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url) return false;
  std::string scheme = url->scheme;
  // The scheme is lowercased ASCII-wise, so HTTP counts as http; web addresses also need a host,
  // mail and telephone ones do not.
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (scheme == "http" || scheme == "https") return !url->host.empty();
  return scheme == "mailto" || scheme == "tel";
}

NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_link) {
  // A new window is never opened inside the program; only a clicked external link leaves it.
  if (new_window)
    return user_link && is_external_link(uri) ? NavigationVerdict::open_externally : NavigationVerdict::refuse;
  // An empty frame (about:blank, about:srcdoc) takes the origin of the page that made it.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::allow;
  return is_own_origin(uri) ? NavigationVerdict::allow : NavigationVerdict::refuse;
}

}  // namespace vq::framework
