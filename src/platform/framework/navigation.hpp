#pragma once
// Where the window may go: only the program's own pages are shown; a link meant for a new
// window that leads to a web, mail or telephone address opens in the default browser.
#include <string_view>

namespace vq::framework {

enum class NavigationVerdict { allow, refuse, open_externally };

// new_window: the page asked for a new window; user_link: the user clicked a link.
NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_link);

// True for http, https, mailto and tel addresses.
bool is_external_link(std::string_view uri);

}  // namespace vq::framework
