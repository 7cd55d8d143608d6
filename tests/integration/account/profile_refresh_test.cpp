/*
 * Drives the profile refresh and logout against the fake backend, then checks what each leaves in
 * the guarded sign-in state, in protected storage and in the log. A test starts from the fixture's
 * signed-out `auth_` group and usually gives it a token with set_signed_in. It then scripts the
 * answer for GET /api/auth/me, calls refresh_profile or refresh_auth_status, and reads the state
 * back. The late-answer tests hold one profile request in a server handler on a second thread, let
 * the main thread log out or sign in again, and only then release it, so the stale answer finds
 * the state already changed. The logout tests check that the token leaves both memory and storage,
 * and that a store that cannot write still leaves memory signed out.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/auth.hpp"
#include "account/sign_in.hpp"
#include "integration/account/sign_in_fixture.hpp"
#include "settings/config_store.hpp"

namespace vq::account {
namespace {

using ProfileRefreshTest = test::SignInTest;
using LogoutTest = test::SignInTest;

// The serialized status that every signed-out case is compared against: not logged in, with both
// the address and the token null.
constexpr const char* kSignedOut = R"({"logged_in":false,"email":null,"auth_token":null})";

TEST_F(ProfileRefreshTest, AnswerShapesSetOrKeepTheAddress) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* email;  // the address afterwards, starting from "old@x.org"
  } cases[] = {
      {"top-level user", 200, R"({"user":{"email":"top@x.org"}})", "top@x.org"},
      {"nested user wins", 200, R"({"data":{"user":{"email":"in@x.org"}},"user":{"email":"top@x.org"}})", "in@x.org"},
      {"nested user a string", 200, R"({"data":{"user":"in"},"user":{"email":"top@x.org"}})", "top@x.org"},
      {"nested user without address", 200, R"({"data":{"user":{}},"user":{"email":"top@x.org"}})", "old@x.org"},
      {"email null", 200, R"({"user":{"email":null}})", "old@x.org"},
      {"email missing", 200, R"({"user":{"name":"n"}})", "old@x.org"},
      {"email a number", 200, R"({"user":{"email":5}})", "old@x.org"},
      {"user not an object", 200, R"({"user":"top@x.org"})", "old@x.org"},
      {"no user", 200, R"({})", "old@x.org"},
      {"not JSON", 200, "<html>", "old@x.org"},
      {"empty body", 204, "", "old@x.org"},
      {"server error", 500, R"({"user":{"email":"no@x.org"}})", "old@x.org"},
      {"not found", 404, "", "old@x.org"},
      {"too many", 429, "", "old@x.org"},
  };
  for (const auto& c : cases) {
    // Reset before each case so that one case's outcome cannot carry over into the next.
    set_signed_in("tok", "old@x.org");
    backend_.answer("GET /api/auth/me", c.status, c.body);
    refresh_profile(auth_, "tok", backend_.url());
    // The guard from lock() is a temporary, so the lock is released at the end of this statement
    // and the checks below read `state` without holding it.
    auto state = clone_auth(*auth_.lock());
    EXPECT_EQ(state.email, c.email) << c.name;
    EXPECT_EQ(state.auth_token, "tok") << c.name;
  }
  // None of the fourteen cases is a refusal (401 or 403) or a missing answer, so the log must stay
  // empty even after 404, 429 and 500.
  EXPECT_TRUE(capture_.messages().empty()) << "only refusals and missing answers are logged";
}

// The base URL ends in "//", yet the request must still arrive at exactly /api/auth/me, with the
// token sent as a Bearer Authorization header.
TEST_F(ProfileRefreshTest, SendsTheBearerTokenToTheProfilePath) {
  backend_.answer("GET /api/auth/me", 200, "{}");
  set_signed_in("tok-abc");
  refresh_profile(auth_, "tok-abc", backend_.url() + "//");
  auto seen = backend_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/auth/me");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-abc");
}

// For both refusal statuses the state and the stored token must be cleared, and exactly one expiry
// message is logged under the app target. secret_kept then confirms that the token appears in no
// log record and nowhere in the config.json text.
TEST_F(ProfileRefreshTest, ARefusalSignsOutAndRemovesTheStoredToken) {
  for (int status : {401, 403}) {
    // Puts the token into storage through the settings layer so that the refusal has something to
    // remove; stored_token reads it back from the in-memory protected storage.
    ASSERT_TRUE(settings::config_set("auth_token", json::Json("tok-secret")).has_value());
    set_signed_in("tok-secret", "a@b.c");
    // Cleared for each status so that the single-message check sees only this iteration's records.
    capture_.clear();
    backend_.answer("GET /api/auth/me", status, "");
    EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)), kSignedOut) << status;
    EXPECT_FALSE(stored_token().has_value()) << status;
    EXPECT_EQ(capture_.messages(log::kApp), std::vector<std::string>{"Stored auth token is expired, clearing"});
    EXPECT_TRUE(secret_kept("tok-secret"));
  }
}

// Writes start failing after the token is stored, so removing it on refusal cannot reach storage.
// Memory must still be signed out, and the only log line is the expiry message.
TEST_F(ProfileRefreshTest, ARefusalThatCannotBeRemovedFromStorageStillSignsOut) {
  ASSERT_TRUE(settings::config_set("auth_token", json::Json("tok")).has_value());
  set_signed_in("tok");
  store_->fail_writes("keyring is locked");
  backend_.answer("GET /api/auth/me", 401, "");
  EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)), kSignedOut);
  // Nothing reports the failed removal; the next start finds the token and checks it again.
  EXPECT_EQ(capture_.messages(), std::vector<std::string>{"Stored auth token is expired, clearing"});
  // The token written at the start can still be read from settings after the failed removal.
  EXPECT_EQ(settings::config_get("auth_token"), json::Json("tok"));
}

// An unreachable URL and a base without a scheme both produce no HTTP answer. The sign-in must
// stay as it was, and exactly one warn record under the app target must name the failure, with
// text after its fixed prefix.
TEST_F(ProfileRefreshTest, NoAnswerWarnsOnceAndKeepsTheSignIn) {
  for (const std::string& base : {test::unreachable_url(), std::string("no-scheme.example")}) {
    // A local guarded state rather than the fixture's, because the base URL is what is being
    // varied.
    Guarded<AuthState> auth{AuthState{"tok", "a@b.c", base}};
    capture_.clear();
    auto status = refresh_auth_status(auth);
    EXPECT_EQ(serialize_auth_status(status), R"({"logged_in":true,"email":"a@b.c","auth_token":"tok"})");
    auto records = capture_.records();
    ASSERT_EQ(records.size(), 1u) << base;
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].target, log::kApp);
    EXPECT_TRUE(records[0].message.starts_with("Failed to reach backend for profile refresh: ")) << records[0].message;
    // Checks that some description follows the prefix without depending on the client's exact
    // wording.
    EXPECT_GT(records[0].message.size(), std::string("Failed to reach backend for profile refresh: ").size());
  }
}

// The handler blocks until released, keeping the profile request in flight. Another caller must be
// able to read the state meanwhile, and the 401 that finally arrives still signs out because the
// sign-in did not change in between.
TEST_F(ProfileRefreshTest, SlowerThanTheClientCountsAsNoAnswer) {
  // The real limit is 15 s; here the profile answer never comes before the server lets it.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  backend_.on("GET /api/auth/me", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.status = 401;
  });
  set_signed_in("tok");
  // refresh_profile runs on its own thread because it does not return until the handler is
  // released.
  std::thread refresh([&] { refresh_profile(auth_, "tok", backend_.url()); });
  // The first request is in the handler: a logout cannot wait for it.
  while (backend_.count("/api/auth/me") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // If the refresh held the auth lock across the request, this read would wait for a release that
  // only this thread can give, and the test would hang.
  EXPECT_EQ(get_auth_status(auth_).logged_in, true) << "no lock is held during the request";
  // Released before the join; joining first would wait forever on a request that cannot finish.
  release->set_value();
  refresh.join();
  // The state still holds "tok", the token the request was sent with, so the late 401 applies and
  // signs out.
  EXPECT_EQ(get_auth_status(auth_).logged_in, false);
}

// With no token there is nothing to refresh: no request is sent even though an answer with an
// address is ready, and the result matches get_auth_status.
TEST_F(ProfileRefreshTest, RefreshWhenSignedOutSendsNothing) {
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":"x@y.z"}})");
  EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)), kSignedOut);
  EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)), serialize_auth_status(get_auth_status(auth_)));
  EXPECT_TRUE(backend_.requests().empty());
}

// Walks one sign-in through its states: signed out, signed in without an address, signed in with
// one, a failed refresh that keeps it, and a refusal that ends it. The serialized status is
// checked at each step.
TEST_F(ProfileRefreshTest, SignInMovesThroughItsStates) {
  // Signed out.
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), kSignedOut);
  // Signed in without an address: the profile has none yet.
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"T1"})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{}})");
  // verify_token takes T1 and then fetches the profile, whose user has no email, so the address
  // stays null.
  ASSERT_TRUE(verify_token(auth_, "c").has_value());
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), R"({"logged_in":true,"email":null,"auth_token":"T1"})");
  // Signed in with an address.
  backend_.answer("GET /api/auth/me", 200, R"({"data":{"user":{"email":"u@x.org"}}})");
  EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)),
            R"({"logged_in":true,"email":"u@x.org","auth_token":"T1"})");
  // A failing profile request keeps what is known.
  backend_.answer("GET /api/auth/me", 503, "");
  // A 503 is neither a success nor a refusal, so the address from the previous step is kept.
  EXPECT_EQ(refresh_auth_status(auth_).email, "u@x.org");
  // A refusal signs out.
  backend_.answer("GET /api/auth/me", 403, "");
  EXPECT_EQ(serialize_auth_status(refresh_auth_status(auth_)), kSignedOut);
  EXPECT_FALSE(stored_token().has_value());
}

// A profile answer that arrives after the sign-in changed applies to nothing.
class LateProfileAnswerTest : public test::SignInTest {
 protected:
  // "Bearer OLD" waits until released and then gets `status`/`body`; every other token is
  // answered at once with the address new@x.org.
  void hold_old_answer(int status, std::string body) {
    // Only the request carrying OLD blocks, so a later verify_token for a new token gets its
    // profile answer at once while OLD's request is still pending.
    backend_.on("GET /api/auth/me",
                [released = released_, status, body](const httplib::Request& req, httplib::Response& res) {
                  if (req.get_header_value("Authorization") == "Bearer OLD") {
                    released.wait();
                    res.status = status;
                    res.set_content(body, "application/json");
                    return;
                  }
                  res.set_content(R"({"user":{"email":"new@x.org"}})", "application/json");
                });
    ASSERT_TRUE(settings::config_set("auth_token", json::Json("OLD")).has_value());
    set_signed_in("OLD");
    // The refresh runs on `pending_`, and this method returns only after the server has counted
    // the request, so the test body acts while OLD's request waits in the handler.
    pending_ = std::thread([this] { refresh_profile(auth_, "OLD", backend_.url()); });
    while (backend_.count("/api/auth/me") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Releases the held answer and joins, so the stale result has been applied or ignored before the
  // test checks the state.
  void answer_old() {
    release_->set_value();
    pending_.join();
  }
  // If a test stops before answer_old, the thread is still joinable; releasing and joining here
  // keeps std::thread's destructor from terminating the program.
  void TearDown() override {
    if (pending_.joinable()) answer_old();
    SignInTest::TearDown();
  }

  // The handler waits on `released_`, and set_value on this promise is what wakes it. A promise
  // can be fulfilled only once, and the joinable check in TearDown keeps answer_old to a single
  // call.
  std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> released_ = release_->get_future().share();
  std::thread pending_;
};

// The logout happens while OLD's profile request is pending; its later 200 must bring back neither
// an address nor a token, and storage stays empty.
TEST_F(LateProfileAnswerTest, AnAddressDoesNotReturnAfterALogout) {
  hold_old_answer(200, R"({"user":{"email":"old@x.org"}})");
  ASSERT_TRUE(logout(auth_).has_value());
  answer_old();
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), kSignedOut);
  EXPECT_FALSE(stored_token().has_value());
}

// A new sign-in replaces OLD while OLD's request is held. The late 401 belongs to OLD, so it must
// not sign out NEW, must not remove NEW from storage, and must not log the expiry message.
TEST_F(LateProfileAnswerTest, ARefusalDoesNotEndANewerSignIn) {
  hold_old_answer(401, "");
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"NEW"})");
  ASSERT_TRUE(verify_token(auth_, "c").has_value());
  answer_old();
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)),
            R"({"logged_in":true,"email":"new@x.org","auth_token":"NEW"})");
  EXPECT_EQ(stored_token(), "NEW");
  EXPECT_FALSE(capture_.contains("Stored auth token is expired, clearing"));
}

TEST_F(LateProfileAnswerTest, AnAddressDoesNotReplaceANewerSignInsAddress) {
  hold_old_answer(200, R"({"user":{"email":"old@x.org"}})");
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"NEW"})");
  ASSERT_TRUE(verify_token(auth_, "c").has_value());
  answer_old();
  EXPECT_EQ(auth_.lock()->email, "new@x.org");
}

// Storage writes are made to fail after the logout, so the check covers storage as well as memory.
// The late 403 must leave the state signed out and log no expiry message.
TEST_F(LateProfileAnswerTest, ARefusalAfterALogoutWritesNothing) {
  hold_old_answer(403, "");
  ASSERT_TRUE(logout(auth_).has_value());
  ASSERT_TRUE(settings::config_set("language", json::Json("fr")).has_value());
  store_->fail_writes("must not be written");
  answer_old();
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), kSignedOut);
  EXPECT_FALSE(capture_.contains("Stored auth token is expired, clearing"));
}

// Logout works locally: no request reaches the backend and the configured URL is kept. A second
// logout while already signed out still succeeds and logs the same message again.
TEST_F(LogoutTest, ClearsTheSignInAndTheStoredToken) {
  ASSERT_TRUE(settings::config_set("auth_token", json::Json("tok")).has_value());
  set_signed_in("tok", "a@b.c");
  ASSERT_TRUE(logout(auth_).has_value());
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), kSignedOut);
  EXPECT_FALSE(stored_token().has_value());
  EXPECT_EQ(auth_.lock()->backend_url, backend_.url());
  EXPECT_TRUE(backend_.requests().empty()) << "nothing goes to the backend";
  // Already signed out: succeeds and logs again.
  ASSERT_TRUE(logout(auth_).has_value());
  EXPECT_EQ(capture_.messages(log::kApp), (std::vector<std::string>{"User logged out", "User logged out"}));
}

// When storage cannot remove the token, logout returns the store's error with a fixed prefix.
// Memory is still signed out and nothing is logged.
TEST_F(LogoutTest, AStoreThatCannotRemoveTheTokenFailsButSignsOutInMemory) {
  ASSERT_TRUE(settings::config_set("auth_token", json::Json("tok")).has_value());
  set_signed_in("tok", "a@b.c");
  store_->fail_writes("keyring is locked");
  auto result = logout(auth_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write config: keyring is locked");
  EXPECT_EQ(serialize_auth_status(get_auth_status(auth_)), kSignedOut);
  EXPECT_TRUE(capture_.messages().empty());
  // The next start reads the token that is still stored.
  EXPECT_EQ(settings::config_get("auth_token"), json::Json("tok"));
}

}  // namespace
}  // namespace vq::account
