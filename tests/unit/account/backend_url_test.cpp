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

TEST(BuiltinBackendUrl, IsAnHttpsBaseWithoutTrailingSlash) {
  std::string_view url = builtin_backend_url();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_FALSE(url.ends_with("/")) << url;
}

}  // namespace
}  // namespace vq::account
