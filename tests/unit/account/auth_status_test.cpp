#include <gtest/gtest.h>

#include "account/auth.hpp"

namespace vq::account {
namespace {

struct SerializeCase {
  const char* name;
  AuthStatus status;
  const char* json;
};

TEST(SerializeAuthStatus, WritesTheThreeMembersInOrderCompactly) {
  const SerializeCase cases[] = {
      {"signed out", {false, std::nullopt, std::nullopt}, R"({"logged_in":false,"email":null,"auth_token":null})"},
      {"no address yet", {true, std::nullopt, "tok"}, R"({"logged_in":true,"email":null,"auth_token":"tok"})"},
      {"signed in", {true, "a@b.c", "tok"}, R"({"logged_in":true,"email":"a@b.c","auth_token":"tok"})"},
      // Escapes: quote, backslash and control characters; other text stays UTF-8.
      {"escaped",
       {true, "\"x\"\\y\n\x01", "t\xC3\xA9"},
       "{\"logged_in\":true,\"email\":\"\\\"x\\\"\\\\y\\n\\u0001\",\"auth_token\":\"t\xC3\xA9\"}"},
      {"empty texts", {true, "", ""}, R"({"logged_in":true,"email":"","auth_token":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_auth_status(c.status), c.json) << c.name;
}

TEST(AuthStatusOf, LoggedInFollowsTheTokenAndCopiesBothTexts) {
  AuthStatus out = auth_status_of(AuthState{std::nullopt, std::nullopt, "https://x"});
  EXPECT_FALSE(out.logged_in);
  EXPECT_EQ(out.email, std::nullopt);
  EXPECT_EQ(out.auth_token, std::nullopt);

  out = auth_status_of(AuthState{"tok", "a@b.c", "https://x"});
  EXPECT_TRUE(out.logged_in);
  EXPECT_EQ(out.email, "a@b.c");
  EXPECT_EQ(out.auth_token, "tok");

  // An empty token is still a token.
  EXPECT_TRUE(auth_status_of(AuthState{"", std::nullopt, ""}).logged_in);
}

TEST(CloneAuth, CopiesEveryField) {
  AuthState original{"tok", "a@b.c", "https://backend/"};
  AuthState copy = clone_auth(original);
  original.auth_token.reset();
  EXPECT_EQ(copy.auth_token, "tok");
  EXPECT_EQ(copy.email, "a@b.c");
  EXPECT_EQ(copy.backend_url, "https://backend/");
}

}  // namespace
}  // namespace vq::account
