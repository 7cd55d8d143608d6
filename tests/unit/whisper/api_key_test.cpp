// The stored API key and the engine swap, over the real settings file in a scratch folder and
// an in-memory protected store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/log.hpp"
#include "platform/secrets/memory_store.hpp"
#include "settings/config_store.hpp"
#include "support/config_dir.hpp"
#include "whisper/groq_engine.hpp"

namespace {

namespace fs = std::filesystem;
using vq::whisper::GroqEngine;

// The fixture reuses ConfigDirTest's scratch root, file writer and in-memory secret store, and
// adds a data folder under the root.
class ApiKeyTest : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    dir_ = root_ / "data";
    fs::create_directories(dir_);
  }

  void write_config(const std::string& text) { write_file(text); }

  // Builds the guarded engine slot a test starts from: empty when no key is given, otherwise
  // holding an engine created from that key.
  static vq::Guarded<std::optional<GroqEngine>> holding(std::optional<std::string> key) {
    if (!key) return vq::Guarded<std::optional<GroqEngine>>(std::nullopt);
    auto engine = GroqEngine::create(*key);
    EXPECT_TRUE(engine.has_value());
    return vq::Guarded<std::optional<GroqEngine>>(std::move(*engine));
  }

  // Holds the lock only while it reads the slot. It returns the engine's key, or nullopt when the
  // slot is empty.
  static std::optional<std::string> key_in(vq::Guarded<std::optional<GroqEngine>>& group) {
    auto g = group.lock();
    if (!g->has_value()) return std::nullopt;
    return (*g)->api_key();
  }

  fs::path dir_;  // XDG_DATA_HOME
  // A reference to the base fixture's secrets_, so the test sees the very store that set_api_key
  // writes to.
  std::shared_ptr<vq::secrets::MemoryStore>& store_ = secrets_;
};

// With no settings written yet the result is nullopt. Afterwards only a JSON string value counts,
// kept untrimmed and even when empty. A number, null, bool, array, object, a missing field or
// unparsable text all give nullopt.
TEST_F(ApiKeyTest, LoadGivesOnlyAStoredTextUntrimmed) {
  EXPECT_EQ(vq::whisper::load_api_key(), std::nullopt);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"api_key": "  gsk_1 "})", "  gsk_1 "},
      {R"({"api_key": ""})", ""},
      {R"({"api_key": 42})", std::nullopt},
      {R"({"api_key": null})", std::nullopt},
      {R"({"api_key": true})", std::nullopt},
      {R"({"api_key": ["k"]})", std::nullopt},
      {R"({"api_key": {"k": "v"}})", std::nullopt},
      {R"({"language": "en"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [file, expected] : cases) {
    write_config(file);
    EXPECT_EQ(vq::whisper::load_api_key(), expected) << file;
  }
}

TEST_F(ApiKeyTest, SetStoresTheKeyAsTypedAndSwapsInATrimmedEngine) {
  // Each check runs from an empty slot and from a slot already holding an engine for "old".
  for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("old")}) {
    auto group = holding(before);
    vq::log::Capture cap;
    auto status = vq::whisper::set_api_key(group, "  gsk_new \t");
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(key_in(group), "gsk_new");
    // The store keeps the raw text, "  gsk_new \t", while the engine holds the trimmed "gsk_new".
    EXPECT_EQ(store_->contents().at("api_key"), "  gsk_new \t");
    EXPECT_TRUE(cap.contains("API key saved and engine initialized"));
    EXPECT_EQ(cap.messages(vq::log::kApp), std::vector<std::string>{"API key saved and engine initialized"});
    // After a restart the stored value yields the same engine.
    auto reloaded = GroqEngine::create(vq::whisper::load_api_key().value_or(""));
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->api_key(), "gsk_new");
  }
}

TEST_F(ApiKeyTest, EmptyKeyIsRefusedAndNothingChanges) {
  // Keys that are empty or only white space, Unicode white space included, are refused. Neither
  // the store, the settings file nor the engine changes, and the success message is not logged.
  for (const char* key : {"", "   ", "\u3000\n"}) {
    for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("old")}) {
      auto group = holding(before);
      vq::log::Capture cap;
      auto status = vq::whisper::set_api_key(group, key);
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), "API key is empty");
      EXPECT_EQ(key_in(group), before);
      EXPECT_TRUE(store_->contents().empty());
      EXPECT_FALSE(fs::exists(dir_ / "VelquorAI" / "config.json"));
      EXPECT_FALSE(cap.contains("API key saved and engine initialized"));
    }
  }
}

// A key goes into a request header: a line break in it would add headers of the typist's choosing.
TEST_F(ApiKeyTest, KeyWithControlCharactersIsRefusedBeforeAnythingIsStored) {
  // The cases put CR, LF, another C0 control, a tab or DEL inside the key. In the last case
  // trimming the outer blanks still leaves the line break inside, so that key is refused too.
  for (const char* key : {"gsk_a\r\nX-Injected: yes", "gsk_a\nb", "gsk_a\rb",
                          "gsk\x01"
                          "b",
                          "gsk\tb",
                          "gsk\x7f"
                          "b",
                          "  gsk_a\r\nX: y  "}) {
    for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("old")}) {
      auto group = holding(before);
      vq::log::Capture cap;
      auto status = vq::whisper::set_api_key(group, key);
      ASSERT_FALSE(status.has_value()) << key;
      EXPECT_EQ(status.error(), "API key must not contain line breaks or other control characters");
      EXPECT_EQ(key_in(group), before);
      EXPECT_TRUE(store_->contents().empty());
      EXPECT_FALSE(fs::exists(dir_ / "VelquorAI" / "config.json"));
      EXPECT_FALSE(cap.contains("API key saved and engine initialized"));
    }
  }
  // White space around the key, a pasted line break included, is trimmed, not refused.
  auto group = holding(std::nullopt);
  // The trailing CR LF lies at the ends of the key, so it is trimmed and the key is accepted.
  ASSERT_TRUE(vq::whisper::set_api_key(group, "gsk_pasted\r\n").has_value());
  EXPECT_EQ(key_in(group), "gsk_pasted");
}

TEST_F(ApiKeyTest, StoreFailureKeepsThePreviousEngine) {
  // Every store write now fails. The error gets the "Failed to write config: " prefix, the earlier
  // engine or empty slot stays, and nothing goes to the app log.
  store_->fail_writes("the keyring is locked");
  for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("old")}) {
    auto group = holding(before);
    vq::log::Capture cap;
    auto status = vq::whisper::set_api_key(group, "gsk_new");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "Failed to write config: the keyring is locked");
    EXPECT_EQ(key_in(group), before);
    EXPECT_TRUE(cap.messages(vq::log::kApp).empty());
  }
}

TEST_F(ApiKeyTest, UnwritableSettingsFolderKeepsThePreviousEngine) {
  // A file where the settings folder should be.
  std::ofstream(dir_ / "VelquorAI") << "x";
  auto group = holding("old");
  auto status = vq::whisper::set_api_key(group, "gsk_new");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("Failed to create config dir: ")) << status.error();
  EXPECT_EQ(key_in(group), "old");
  EXPECT_TRUE(store_->contents().empty());
}

}  // namespace
