/*
 * Runs the startup profile refresh and the account commands over the whole application state that
 * test::make_test_state builds. make_state puts a given token and base URL into that state's auth
 * group. wait_for polls a condition every 5 ms for at most 2000 tries, about ten seconds. The
 * tests check that a stored token counts as signed in without an address until the profile
 * answers, that an unreachable backend leaves it that way with one log line, and that the commands
 * work on state->auth.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/auth.hpp"
#include "account/sign_in.hpp"
#include "app/app_state.hpp"
#include "app/wiring.hpp"
#include "integration/account/sign_in_fixture.hpp"
#include "settings/config_store.hpp"
#include "support/test_state.hpp"

namespace vq::account {
namespace {

// The whole application state, as set-up builds it, over a fake microphone and keyboard.
class StartupRefreshTest : public test::SignInTest {
 protected:
  SharedState make_state(std::optional<std::string> token, std::string base_url) {
    return test::make_test_state(
               {.input_rate = std::nullopt, .auth = AuthState{std::move(token), std::nullopt, std::move(base_url)}})
        .state;
  }
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(StartupRefreshTest, SignedInWithoutAddressUntilTheProfileAnswers) {
  std::jthread refresh;  // joined last, after a failed check has let the answer go
  // If a check fails before set_value, destroying this promise breaks it, which ends the handler's
  // wait before the jthread declared above is joined.
  auto release = std::make_shared<std::promise<void>>();
  backend_.on("GET /api/auth/me",
              [released = release->get_future().share()](const httplib::Request&, httplib::Response& res) {
                released.wait();
                res.set_content(R"({"user":{"email":"me@x.org"}})", "application/json");
              });
  auto state = make_state("stored", backend_.url());
  // std::jthread decay-copies its arguments, so the thread holds its own reference to the state.
  refresh = std::jthread(app::startup_background_thread, state, "stored", backend_.url());
  // While the handler waits, the state must already be signed in with the stored token and no
  // address.
  ASSERT_TRUE(wait_for([&] { return backend_.count("/api/auth/me") == 1; }));
  EXPECT_EQ(serialize_auth_status(get_auth_status(state->auth)),
            R"({"logged_in":true,"email":null,"auth_token":"stored"})");

  std::weak_ptr<AppState> watch = state;
  release->set_value();
  ASSERT_TRUE(wait_for([&] { return get_auth_status(state->auth).email.has_value(); }));
  EXPECT_EQ(serialize_auth_status(get_auth_status(state->auth)),
            R"({"logged_in":true,"email":"me@x.org","auth_token":"stored"})");
  // The thread lets go of its reference when it ends.
  state.reset();
  // Once the local reference is dropped, the state expires only after the background thread has
  // ended.
  EXPECT_TRUE(wait_for([&] { return watch.expired(); }));
}

TEST_F(StartupRefreshTest, AnUnreachableBackendLeavesTheStoredSignIn) {
  auto state = make_state("stored", test::unreachable_url());
  // Called directly rather than on a thread, because with no answer it returns after logging its
  // warning.
  app::startup_background_thread(state, "stored", state->auth.lock()->backend_url);
  EXPECT_EQ(serialize_auth_status(get_auth_status(state->auth)),
            R"({"logged_in":true,"email":null,"auth_token":"stored"})");
  EXPECT_EQ(capture_.messages(log::kApp).size(), 1u);
}

TEST_F(StartupRefreshTest, TheCommandsWorkOnTheApplicationState) {
  // A trailing slash on the base shows that the commands reach the same paths through the
  // application state.
  auto state = make_state(std::nullopt, backend_.url() + "/");
  EXPECT_EQ(serialize_auth_status(get_auth_status(state->auth)),
            R"({"logged_in":false,"email":null,"auth_token":null})");
  backend_.answer("POST /api/auth/login", 200, "");
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"T"})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":"a@b.c"}})");
  ASSERT_TRUE(login(state->auth, "a@b.c").has_value());
  ASSERT_TRUE(verify_token(state->auth, "42").has_value());
  EXPECT_EQ(refresh_auth_status(state->auth).email, "a@b.c");
  ASSERT_TRUE(logout(state->auth).has_value());
  EXPECT_FALSE(get_auth_status(state->auth).logged_in);
  EXPECT_FALSE(stored_token().has_value());
}

}  // namespace
}  // namespace vq::account
