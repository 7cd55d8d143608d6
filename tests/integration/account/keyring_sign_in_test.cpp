/*
 * Runs sign-in against the desktop keyring rather than the in-memory store: after the fixture's
 * setup, the store is set to null and the "auth_token" entry is removed. The entry is removed
 * again at teardown, so no run sees another run's token.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/auth.hpp"
#include "account/sign_in.hpp"
#include "integration/account/sign_in_fixture.hpp"
#include "platform/secrets/secrets.hpp"

namespace vq::account {
namespace {

// The sign-in token in the desktop's real keyring (gnome-keyring in the test session).
class KeyringSignInTest : public test::SignInTest {
 protected:
  void SetUp() override {
    if (std::getenv("VQ_TEST_KEYRING") == nullptr)
      GTEST_SKIP() << "no unlocked keyring (run under scripts/test-env.sh)";
    SignInTest::SetUp();
    // Done before the removal, so the removal reaches the keyring and not the store the fixture
    // set.
    secrets::set_store(nullptr);
    (void)secrets::remove("auth_token");
  }
  void TearDown() override {
    // Mirrors the skip in SetUp, which happens before the base SetUp runs, so the base TearDown
    // must not run either.
    if (std::getenv("VQ_TEST_KEYRING") == nullptr) return;
    (void)secrets::remove("auth_token");
    SignInTest::TearDown();
  }
  std::optional<std::string> keyring_token() {
    auto loaded = secrets::load("auth_token");
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    // A failed load fails the test and reads as no token.
    return loaded ? *loaded : std::nullopt;
  }
};

TEST_F(KeyringSignInTest, TheTokenLivesInTheKeyringUntilRefusedOrSignedOut) {
  backend_.answer("GET /api/auth/verify", 200, R"({"token":"keyring-token-1"})");
  backend_.answer("GET /api/auth/me", 200, R"({"user":{"email":"k@x.org"}})");
  ASSERT_TRUE(verify_token(auth_, "code").has_value());
  EXPECT_EQ(keyring_token(), "keyring-token-1");
  EXPECT_TRUE(secret_kept("keyring-token-1"));

  // A 401 from the profile request signs out and must delete the keyring entry; logout must delete
  // it the same way.
  backend_.answer("GET /api/auth/me", 401, "");
  EXPECT_FALSE(refresh_auth_status(auth_).logged_in);
  EXPECT_EQ(keyring_token(), std::nullopt);

  backend_.answer("GET /api/auth/verify", 200, R"({"token":"keyring-token-2"})");
  backend_.answer("GET /api/auth/me", 200, "{}");
  ASSERT_TRUE(verify_token(auth_, "code").has_value());
  EXPECT_EQ(keyring_token(), "keyring-token-2");
  ASSERT_TRUE(logout(auth_).has_value());
  EXPECT_EQ(keyring_token(), std::nullopt);
  EXPECT_TRUE(secret_kept("keyring-token-2"));
}

}  // namespace
}  // namespace vq::account
