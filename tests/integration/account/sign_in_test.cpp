/*
 * Tests login and code verification against the fake backend. login posts the address as JSON and
 * reports any non-2xx status with its reason phrase and body, leaving the sign-in untouched.
 * verify_token sends the code as a query value and takes a token from data.token or the top-level
 * token. It stores that token, updates the guarded state and then fetches the profile, and its
 * result reflects whatever that profile request left. When the server cannot be reached, both
 * calls fail with the client's description.
 */
#include <gtest/gtest.h>

#include "account/auth.hpp"
#include "account/sign_in.hpp"
#include "integration/account/sign_in_fixture.hpp"
#include "support/huge_body.hpp"

namespace vq::account {
namespace {

using LoginTest = test::SignInTest;
using VerifyTokenTest = test::SignInTest;

// The address is sent untrimmed and with its case kept, without an Authorization header. A 200
// with a non-JSON body still counts as success, and the state, the storage and the log all stay
// unchanged.
TEST_F(LoginTest, SendsTheAddressAsTypedAndChangesNothing) {
  backend_.answer("POST /api/auth/login", 200, "ignored, not JSON");
  ASSERT_TRUE(login(auth_, "  Someone@Example.com ").has_value());

  auto seen = backend_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/auth/login");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].body, R"({"email":"  Someone@Example.com "})");
  EXPECT_EQ(get_auth_status(auth_).logged_in, false);
  EXPECT_FALSE(stored_token().has_value());
  EXPECT_TRUE(capture_.messages().empty());
}

// Any 2xx, including 204 and 299, is a success. Every other status, redirects included, becomes
// "Login error (code reason): body", with "<unknown status code>" where the status has no standard
// phrase.
TEST_F(LoginTest, StatusesOutsideSuccessFailWithStatusAndBody) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: success
  } cases[] = {
      {204, "", nullptr},
      {299, "", nullptr},
      {500, "", "Login error (500 Internal Server Error): "},
      {400, "bad address", "Login error (400 Bad Request): bad address"},
      {401, "no", "Login error (401 Unauthorized): no"},
      {302, "", "Login error (302 Found): "},
      {599, "x", "Login error (599 <unknown status code>): x"},
  };
  for (const auto& c : cases) {
    backend_.answer("POST /api/auth/login", c.status, c.body, "text/plain");
    auto result = login(auth_, "a@b.c");
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.status;
    } else {
      ASSERT_FALSE(result.has_value()) << c.status;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Error bodies of 5 KiB and of 100 MiB (100 << 20) both come back cut to their first 300
// characters plus one trailing marker character, for login and for verify alike.
TEST_F(LoginTest, ErrorBodiesReachTheWindowAsShortExcerpts) {
  const std::string excerpt = std::string(300, 'x') + "\u2026";
  for (std::size_t size : {std::size_t{5 * 1024}, std::size_t{100} << 20}) {
    for (const char* path : {"POST /api/auth/login", "GET /api/auth/verify"})
      backend_.on(path, [size](const httplib::Request&, httplib::Response& res) { test::huge_answer(res, 400, size); });
    auto login_result = login(auth_, "a@b.c");
    ASSERT_FALSE(login_result.has_value());
    // EXPECT_TRUE with == is used instead of EXPECT_EQ so that a failure prints only the size of a
    // message that could be 100 MiB long.
    EXPECT_TRUE(login_result.error() == "Login error (400 Bad Request): " + excerpt) << login_result.error().size();
    auto verify_result = verify_token(auth_, "1");
    ASSERT_FALSE(verify_result.has_value());
    EXPECT_TRUE(verify_result.error() == "Verify error (400 Bad Request): " + excerpt) << verify_result.error().size();
  }
}

// A trailing "/" or "//" on the configured base must not change the request path, and the base
// kept in the state is not rewritten.
TEST_F(LoginTest, TrailingSlashesGoToTheSamePath) {
  backend_.answer("POST /api/auth/login", 200, "");
  for (const char* suffix : {"/", "//"}) {
    Guarded<AuthState> auth{AuthState{std::nullopt, std::nullopt, backend_.url() + suffix}};
    ASSERT_TRUE(login(auth, "a@b.c").has_value()) << suffix;
    EXPECT_EQ(auth.lock()->backend_url, backend_.url() + suffix) << "the stored base stays as configured";
  }
  for (const auto& r : backend_.requests()) EXPECT_EQ(r.target, "/api/auth/login");
}

TEST_F(LoginTest, NoAnswerFailsWithTheClientsDescription) {
  for (const std::string& base : {test::unreachable_url(), std::string("backend.example"),
                                  backend_.url().substr(std::string("http://").size())}) {
    Guarded<AuthState> auth{AuthState{std::nullopt, std::nullopt, base}};
    auto result = login(auth, "a@b.c");
    ASSERT_FALSE(result.has_value()) << base;
    EXPECT_TRUE(result.error().starts_with("Login request failed: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("Login request failed: ").size());
  }
  EXPECT_TRUE(backend_.requests().empty());
}

// Space, &, =, #, +, / and % in the code are percent-encoded while ~ is left as is, so the server
// parses a single token parameter equal to the code as given.
TEST_F(VerifyTokenTest, TheCodeReachesTheServerAsOneQueryValue) {
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"t"})");
  const std::string code = "a b&c=d#e+f/%\xC3\xA9~";
  ASSERT_TRUE(verify_token(auth_, code).has_value());
  auto seen = backend_.requests();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/auth/verify?token=a%20b%26c%3Dd%23e%2Bf%2F%25%C3%A9~");
  ASSERT_EQ(seen[0].params.size(), 1u);
  EXPECT_EQ(seen[0].params.find("token")->second, code);
}

// data.token wins when it is a string; otherwise a string top-level token is used. JSON without a
// usable token gives "No token in verify response", a body that is not JSON gives "Invalid verify
// response", and a non-2xx status reports its status and body without reading any token. On each
// failure neither the state nor storage receives a token.
TEST_F(VerifyTokenTest, AnswersAndTheirErrors) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* token;  // the token taken, or nullptr
    const char* error;  // the error, when no token is taken
  } cases[] = {
      {"nested", 200, R"({"data":{"token":"in"}})", "in", nullptr},
      {"nested wins", 200, R"({"data":{"token":"in"},"token":"out"})", "in", nullptr},
      {"nested number, top string", 200, R"({"data":{"token":7},"token":"out"})", "out", nullptr},
      {"data a string", 200, R"({"data":"x","token":"out"})", "out", nullptr},
      {"top-level", 201, R"({"token":"top"})", "top", nullptr},
      {"empty data", 200, R"({"data":{}})", nullptr, "No token in verify response"},
      {"token null", 200, R"({"token":null})", nullptr, "No token in verify response"},
      {"array", 200, R"([{"token":"x"}])", nullptr, "No token in verify response"},
      {"not JSON", 200, "token=abc", nullptr, "Invalid verify response"},
      {"empty body", 200, "", nullptr, "Invalid verify response"},
      {"bad code", 400, "bad code", nullptr, "Verify error (400 Bad Request): bad code"},
      {"refused", 401, "", nullptr, "Verify error (401 Unauthorized): "},
      {"server error", 500, R"({"token":"ignored"})", nullptr,
       R"(Verify error (500 Internal Server Error): {"token":"ignored"})"},
  };
  // Each successful case goes on to fetch the profile, so that answer is fixed once for all cases.
  backend_.answer("GET /api/auth/me", 200, R"({"user":{}})");
  for (const auto& c : cases) {
    *auth_.lock() = AuthState{std::nullopt, std::nullopt, backend_.url()};
    (void)store_->remove("auth_token");
    backend_.answer("GET /api/auth/verify", c.status, c.body);
    auto result = verify_token(auth_, "123456");
    if (c.token != nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(result->auth_token, c.token) << c.name;
      EXPECT_EQ(auth_.lock()->auth_token, c.token) << c.name;
      EXPECT_EQ(stored_token(), c.token) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      EXPECT_FALSE(auth_.lock()->auth_token.has_value()) << c.name;
      EXPECT_FALSE(stored_token().has_value()) << c.name;
    }
  }
}

// A successful verify makes exactly two requests, the second being the profile fetch with the new
// token as Bearer. The returned status already includes the fetched address and matches the shared
// state.
TEST_F(VerifyTokenTest, StoresTheTokenSignsInAndFetchesTheAddress) {
  backend_.answer("GET /api/auth/verify", 200, R"({"data":{"token":"tok-123"}})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":"me@x.org"}})");
  auto result = verify_token(auth_, "999");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(serialize_auth_status(*result), R"({"logged_in":true,"email":"me@x.org","auth_token":"tok-123"})");
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), serialize_auth_status(*result));

  auto seen = backend_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/api/auth/me");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(stored_token(), "tok-123");
  EXPECT_TRUE(secret_kept("tok-123"));
}

// A 401 on the profile fetch clears everything. verify_token still succeeds but returns the
// signed-out status.
TEST_F(VerifyTokenTest, AProfileRefusalRightAfterwardsAnswersSignedOut) {
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"tok"})");
  backend_.answer("GET /api/auth/me", 401, "");
  auto result = verify_token(auth_, "1");
  ASSERT_TRUE(result.has_value());
  // The page must not believe in a sign-in that the profile request has just cleared.
  EXPECT_EQ(serialize_auth_status(*result), R"({"logged_in":false,"email":null,"auth_token":null})");
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), R"({"logged_in":false,"email":null,"auth_token":null})");
  EXPECT_FALSE(stored_token().has_value());
}

// A profile answer with a null email keeps the address known from the earlier sign-in, while the
// token is replaced.
TEST_F(VerifyTokenTest, ANewTokenWhileSignedInKeepsTheKnownAddress) {
  set_signed_in("old", "known@x.org");
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"new"})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":null}})");
  auto result = verify_token(auth_, "1");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->email, "known@x.org");
  EXPECT_EQ(auth_.lock()->auth_token, "new");
}

// When the store refuses the new token, verify fails with the store's error and the user stays
// signed out. The profile is never requested, and the token appears neither in the log nor in
// config.json.
TEST_F(VerifyTokenTest, ATokenTheStoreRefusesLeavesTheUserSignedOut) {
  store_->fail_writes("keyring is locked");
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"tok"})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":"a@b.c"}})");
  auto result = verify_token(auth_, "1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write config: keyring is locked");
  EXPECT_FALSE(get_auth_status(auth_).logged_in);
  EXPECT_EQ(backend_.count("/api/auth/me"), 0u);
  EXPECT_TRUE(secret_kept("tok"));
}

// Same failing bases as for login, with the verify prefix; no token is set in the state.
TEST_F(VerifyTokenTest, NoAnswerFailsWithTheClientsDescription) {
  for (const std::string& base : {test::unreachable_url(), std::string("no-scheme.example")}) {
    Guarded<AuthState> auth{AuthState{std::nullopt, std::nullopt, base}};
    auto result = verify_token(auth, "123");
    ASSERT_FALSE(result.has_value()) << base;
    EXPECT_TRUE(result.error().starts_with("Verify request failed: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("Verify request failed: ").size());
    EXPECT_FALSE(auth.lock()->auth_token.has_value());
  }
}

}  // namespace
}  // namespace vq::account
