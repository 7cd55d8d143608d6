// set_api_key on the application state: the engine group is what changes.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "support/config_dir.hpp"
#include "support/test_state.hpp"
#include "whisper/groq_engine.hpp"

namespace {

vq::SharedState make_state() { return vq::test::make_test_state({.input_rate = std::nullopt}).state; }

// Reads the current engine's key under the group's lock, or nullopt when no engine has been set.
std::optional<std::string> engine_key(vq::AppState& state) {
  auto group = state.engine.lock();
  if (!group->has_value()) return std::nullopt;
  return (*group)->api_key();
}

using SetApiKeyOnState = vq::test::ConfigDirTest;

TEST_F(SetApiKeyOnState, SwapsTheEngineOnlyWhenTheKeyIsUsableAndStored) {
  auto& store = secrets_;
  auto state = make_state();
  // A whitespace-only key is rejected, so the group stays empty.
  EXPECT_EQ(vq::whisper::set_api_key(state->engine, "  ").error(), "API key is empty");
  EXPECT_EQ(engine_key(*state), std::nullopt);

  ASSERT_TRUE(vq::whisper::set_api_key(state->engine, " first ").has_value());
  // The engine holds the trimmed key.
  EXPECT_EQ(engine_key(*state), "first");

  store->fail_writes("locked");
  // A failed config write leaves the engine group untouched, keeping the earlier key.
  EXPECT_EQ(vq::whisper::set_api_key(state->engine, "second").error(), "Failed to write config: locked");
  EXPECT_EQ(engine_key(*state), "first");
  // The stored value keeps its surrounding spaces, unlike the engine's key.
  EXPECT_EQ(store->contents().at("api_key"), " first ");
}

}  // namespace
