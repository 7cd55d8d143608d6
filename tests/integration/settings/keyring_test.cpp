// The protected settings against the real Secret Service (gnome-keyring under test-env.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/settings/process_helpers.hpp"
#include "platform/secrets/secrets.hpp"
#include "settings/config_store.hpp"
#include "support/config_dir.hpp"

namespace vq::settings {
namespace {

using json::Json;

// Fixture for tests against the real keyring: it skips unless VQ_TEST_KEYRING is set, routes the
// secrets module to the live service and gives each test a key prefix unique to this process.
class Keyring : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp runs, so a skipped test never prepares a config
    // folder.
    if (!std::getenv("VQ_TEST_KEYRING")) GTEST_SKIP() << "no unlocked gnome-keyring (run under scripts/test-env.sh)";
    ConfigDirTest::SetUp();
    secrets::set_store(nullptr);  // the real Secret Service
    // The pid keeps keys from parallel test processes on one keyring apart; pid 4242 gives
    // "vq-test-4242-roundtrip".
    prefix_ = "vq-test-" + std::to_string(::getpid()) + "-";
  }
  // What the keyring holds under the key, as another program sees it.
  static std::string outside_lookup(const std::string& key) {
    return vq::test::run_capture({"secret-tool", "lookup", "key", key});
  }
  std::string prefix_;
};

TEST_F(Keyring, StoresReadsBackAndRemoves) {
  const std::string key = prefix_ + "roundtrip";
  // load separates a failure (the error side) from plain absence (a success holding nullopt).
  auto missing = secrets::load(key);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  // Blanks and multibyte UTF-8 must come back byte for byte, and each store overwrites the last,
  // so only "x" remains.
  const std::vector<std::string> values = {"gsk_first", "second value with blanks", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
                                           "x"};
  for (const auto& v : values) {
    ASSERT_TRUE(secrets::store(key, v));
    auto back = secrets::load(key);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v) << "a second store replaces the first";
  }
  EXPECT_EQ(outside_lookup(key), "x");

  ASSERT_TRUE(secrets::remove(key));
  auto gone = secrets::load(key);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_TRUE(secrets::remove(key)) << "removing what is not stored is no error";
}

// The file holds a plain api_key and the keyring entry is removed first, so the read can only come
// from the file.
TEST_F(Keyring, PlainApiKeyMovesIntoTheKeyringOnTheNextWrite) {
  write_file(R"({"api_key":"gsk_plain","language":"de"})");
  ASSERT_TRUE(secrets::remove("api_key"));
  EXPECT_EQ(config_get("api_key"), Json("gsk_plain"));

  auto written = config_set("api_key", Json("gsk_from_window"));
  ASSERT_TRUE(written) << written.error();
  // After the write the key is gone from the file while other settings stay, printed with
  // two-space indentation.
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\"\n}");
  EXPECT_EQ(outside_lookup("api_key"), "gsk_from_window");
  EXPECT_EQ(config_get("api_key"), Json("gsk_from_window"));

  // Writing null clears the keyring entry, so both the store's read and the outside lookup find
  // nothing.
  ASSERT_TRUE(config_set("api_key", Json(nullptr)));
  EXPECT_EQ(config_get("api_key"), std::nullopt);
  EXPECT_EQ(outside_lookup("api_key"), "");
}

// The same move for auth_token: the plain value leaves the file on the first write, and clearing
// with null keeps the file at "{}".
TEST_F(Keyring, TokenSetAndClearedWithNull) {
  write_file(R"({"auth_token":"plain-token"})");
  ASSERT_TRUE(config_set("auth_token", Json("tok-123")));
  EXPECT_EQ(file_text(), "{}");
  EXPECT_EQ(config_get("auth_token"), Json("tok-123"));
  ASSERT_TRUE(config_set("auth_token", Json(nullptr)));
  EXPECT_EQ(config_get("auth_token"), std::nullopt);
  EXPECT_EQ(file_text(), "{}");
}

}  // namespace
}  // namespace vq::settings
