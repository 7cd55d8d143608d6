// set_api_key on the application state: the engine group is what changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "hotkey/hotkey_config.hpp"
#include "platform/audio_host/fake_audio_host.hpp"
#include "platform/keystrokes/fake_keyboard.hpp"
#include "platform/secrets/memory_store.hpp"
#include "settings/app_state.hpp"
#include "whisper/groq_engine.hpp"

namespace {

namespace fs = std::filesystem;

vq::SharedState make_state() {
  auto host = std::make_shared<vq::audio_host::FakeAudioHost>();
  auto recorder = vq::audio::AudioRecorder::create(host);
  EXPECT_TRUE(recorder) << recorder.error();
  vq::RecordingState recording{std::move(*recorder),
                               vq::text_input::TextInput(std::make_unique<vq::keystrokes::FakeKeyboard>())};
  return std::make_shared<vq::AppState>(std::move(recording), std::nullopt, vq::hotkey::default_hotkey_config(),
                                        vq::settings::Settings{}, vq::account::AuthState{},
                                        vq::dictation::WordCounter{});
}

std::optional<std::string> engine_key(vq::AppState& state) {
  auto group = state.engine.lock();
  if (!group->has_value()) return std::nullopt;
  return (*group)->api_key();
}

TEST(SetApiKeyOnState, SwapsTheEngineOnlyWhenTheKeyIsUsableAndStored) {
  std::string dir = (fs::temp_directory_path() / "vq-state-key-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  auto store = std::make_shared<vq::secrets::MemoryStore>();
  vq::secrets::set_store(store);

  auto state = make_state();
  EXPECT_EQ(vq::whisper::set_api_key(*state, "  ").error(), "API key is empty");
  EXPECT_EQ(engine_key(*state), std::nullopt);

  ASSERT_TRUE(vq::whisper::set_api_key(*state, " first ").has_value());
  EXPECT_EQ(engine_key(*state), "first");

  store->fail_writes("locked");
  EXPECT_EQ(vq::whisper::set_api_key(*state, "second").error(), "Failed to write config: locked");
  EXPECT_EQ(engine_key(*state), "first");
  EXPECT_EQ(store->contents().at("api_key"), " first ");

  vq::secrets::set_store(nullptr);
  fs::remove_all(dir);
}

}  // namespace
