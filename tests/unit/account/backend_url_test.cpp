#include <gtest/gtest.h>

#include "account/backend_client.hpp"

namespace vq::account {
namespace {

TEST(RequestUrl, RemovesEveryTrailingSlashOfTheBase) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://h", "/api/auth/me", "https://h/api/auth/me"},
      {"https://h/", "/api/auth/me", "https://h/api/auth/me"},
      {"https://h//", "/api/auth/me", "https://h/api/auth/me"},
      {"https://h/base///", "/api/improve", "https://h/base/api/improve"},
      // Only trailing slashes go; a slash inside stays.
      {"https://h//x", "/p", "https://h//x/p"},
      {"", "/p", "/p"},
      {"///", "/p", "/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_url(c.base, c.path), c.url) << c.base;
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a&b=c", "a%26b%3Dc"},
      {"#+", "%23%2B"},
      {"/?%", "%2F%3F%25"},
      {"\xC3\xA9", "%C3%A9"},  // é: each UTF-8 byte, upper-case hex
      {"\xFF", "%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  EXPECT_EQ(percent_encode(std::string_view("a\0b", 3)), "a%00b");
}

// Plain http:// would carry the bearer token and the sign-in code readable to every hop, so it
// may only name this computer; a name that merely starts like a loopback one must not pass.
TEST(PlainHttpRefusal, OnlyLoopbackHostsMayBeNamedWithoutEncryption) {
  struct Case {
    const char* url;
    bool sent;
  } cases[] = {
      {"https://backend.example.com/api/auth/me", true},
      {"HTTPS://192.0.2.1", true},
      {"https://user@192.0.2.1:8443/x", true},
      {"http://127.0.0.1:8080/api/transcribe", true},
      {"http://127.0.0.1", true},
      {"HTTP://127.0.0.1/", true},
      {"http://127.255.0.254:1/", true},
      {"http://127.0.0.1:/p", true},
      {"http://127.0.0.1?token=x", true},
      {"http://127.0.0.1#frag", true},
      {"http://localhost:1420/api/auth/verify?token=1", true},
      {"http://LocalHost", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://user:pw@127.0.0.1/", true},
      {"http://@localhost/", true},
      {"http://192.0.2.1", false},
      {"http://example.org", false},
      {"http://example.org:80/api/auth/me", false},
      {"hTTp://example.org/", false},
      {"http://10.0.0.1/", false},
      {"http://128.0.0.1/", false},
      {"http://126.0.0.1/", false},
      {"http://0.0.0.0/", false},
      // The host is what follows the last "@", never what comes before it.
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost:80@evil.example/", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"http://a@b@127.0.0.1/", false},
      // The authority ends at the first "/", "?" or "#".
      {"http://evil.example#@127.0.0.1/", false},
      {"http://evil.example?@127.0.0.1/", false},
      {"http://evil.example/@127.0.0.1/", false},
      // Names and numbers that only start like loopback ones.
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://localhostevil.example/", false},
      {"http://evil-localhost/", false},
      {"http://foo.localhost/", false},
      // With its final dot the name skips the hosts file and is asked of DNS.
      {"http://localhost./", false},
      // Spellings the HTTP client reads differently: octal, short and percent-encoded forms.
      {"http://0127.0.0.1/", false},
      {"http://127.0.0.01/", false},
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"http://0x7f.0.0.1/", false},
      {"http://127.0.0.256/", false},
      {"http://127.0.0.1.:80/", false},
      {"http://%31%32%37.0.0.1/", false},
      {"http://127.0.0.1:80:80/", false},
      {"http://127.0.0.1:8o/", false},
      {"http://127.0.0.1 @evil.example/", false},
      {"http://127.0.0.1\t/", false},
      {"http://[::1/", false},
      {"http://[::1]x/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::1%25lo]/", false},
      {"http://::1/", false},
      // Slashes the HTTP client forgives around the host.
      {"http:/127.0.0.1/", false},
      {"http:///evil.example/", false},
      {"http:127.0.0.1/", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    auto refusal = plain_http_refusal(c.url);
    EXPECT_EQ(!refusal.has_value(), c.sent) << c.url << ": " << refusal.value_or("");
    if (refusal) {
      EXPECT_NE(refusal->find("must begin with https://"), std::string::npos) << *refusal;
    }
  }
}

TEST(PlainHttpRefusal, NamesTheHostButNothingElseOfTheAddress) {
  EXPECT_EQ(plain_http_refusal("http://user:secret@example.org:8080/api/auth/verify?token=483920"),
            "Refused to send unencrypted to http://example.org: the backend address must begin with https:// "
            "(http:// is allowed only for this computer)");
  EXPECT_EQ(plain_http_refusal("http://[2001:db8::1]:80/"),
            "Refused to send unencrypted to http://[2001:db8::1]: the backend address must begin with https:// "
            "(http:// is allowed only for this computer)");
  // A host that cannot be shown as it is stays out of the text.
  EXPECT_EQ(plain_http_refusal("http://a@b@example.org/"),
            "Refused to send unencrypted: the backend address must begin with https:// "
            "(http:// is allowed only for this computer)");
}

// Other schemes and texts without one are the HTTP client's to refuse, with its own words.
TEST(PlainHttpRefusal, LeavesOtherAddressesToTheClient) {
  for (const char* url : {"backend.example", "://broken", "file:///etc", "ftp://127.0.0.1", "", "https://x"})
    EXPECT_FALSE(plain_http_refusal(url).has_value()) << url;
}

TEST(BuiltinBackendUrl, IsAnHttpsBaseWithoutTrailingSlash) {
  std::string_view url = builtin_backend_url();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_FALSE(url.ends_with("/")) << url;
}

}  // namespace
}  // namespace vq::account
