/*
 * Tests decide_navigation and parse_url. decide_navigation sorts a navigation into allow, refuse
 * or open_externally from its address, whether it would open a new window and whether the user
 * clicked a link. parse_url splits an absolute address into its parts.
 */
#include "platform/framework/navigation.hpp"

#include <gtest/gtest.h>

#include "platform/framework/url.hpp"

namespace vq::framework {
namespace {

TEST(Navigation, OnlyOwnPagesAreShownAndOnlyClickedExternalLinksLeave) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    bool new_window, user_link;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"app://localhost/index.html", false, false, V::allow},
      {"app://localhost/", false, true, V::allow},
      {"APP://LOCALHOST/index.html", false, false, V::allow},
      {"about:blank", false, false, V::allow},
      {"app://evil/index.html", false, false, V::refuse},
      {"app://localhost:8080/", false, false, V::refuse},
      {"http://127.0.0.1:8000/", false, true, V::refuse},  // never inside the window
      {"https://example.com/", false, true, V::refuse},
      {"data:text/html,<p>x</p>", false, false, V::refuse},
      {"file:///etc/passwd", false, false, V::refuse},
      {"javascript:alert(1)", false, false, V::refuse},
      {"https://console.groq.com/keys", true, true, V::open_externally},
      {"http://example.com/", true, true, V::open_externally},
      {"mailto:someone@example.com", true, true, V::open_externally},
      {"tel:+123456", true, true, V::open_externally},
      {"https://example.com/", true, false, V::refuse},  // window.open from a script
      {"file:///etc/passwd", true, true, V::refuse},
      {"app://localhost/other.html", true, true, V::refuse},
      {"ftp://example.com/", true, true, V::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.new_window, c.user_link), c.verdict) << c.uri;
}

TEST(Url, ParsesAbsoluteAddressesAndRefusesOthers) {
  auto dev = parse_url("http://localhost:1420/");
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(dev->scheme, "http");
  EXPECT_EQ(dev->host, "localhost");
  EXPECT_EQ(dev->port, 1420);
  EXPECT_EQ(dev->path, "/");
  // text keeps the address exactly as it was given.
  EXPECT_EQ(dev->text, "http://localhost:1420/");
  // Refused: an empty string, text with no scheme, a relative path and an unclosed IPv6 bracket.
  for (std::string bad : {"", "not a url", "/relative/path", "http://[::1"}) EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace
}  // namespace vq::framework
