#pragma once
// An application state over the fake audio host and the fake keyboard: the recorder holds the
// fake microphone's stream, no engine, the default hotkey, signed out unless told otherwise.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_keyboard.hpp"

namespace vq::test {

struct StateSetup {
  // The rate the fake microphone reports (16 kHz: the samples pass unchanged); nullopt keeps
  // the fake host's own device.
  std::optional<std::uint32_t> input_rate = 16'000;
  settings::Settings settings{};
  account::AuthState auth{};
  dictation::WordCounter word_counter{};
};

struct TestState {
  std::shared_ptr<test::FakeAudioHost> host;
  std::shared_ptr<test::FakeKeyboard::Journal> keyboard;
  SharedState state;

  // The next `count` typing calls fail with this text from the keyboard.
  void fail_typing(int count, const std::string& text, bool after_keys = false) const {
    keys().fail_next(count, text, after_keys);
  }
  // The next `count` typings that succeed report keys pressed while they typed.
  void press_keys_during_typing(int count) const { keys().press_keys_during_next(count); }
  std::vector<std::string> typed() const { return keys().typed(); }
  std::vector<std::string> typing_attempts() const { return keys().attempts(); }

 private:
  // A second view of the journal the state's keyboard writes to.
  test::FakeKeyboard keys() const { return test::FakeKeyboard(keyboard); }
};

// The same state around a recorder of the caller's (one on a real sound server, say); `host`
// stays empty and `setup.input_rate` is not used.
inline TestState make_test_state(audio::AudioRecorder recorder, StateSetup setup) {
  TestState t;
  auto keyboard = std::make_unique<test::FakeKeyboard>();
  t.keyboard = keyboard->journal();
  RecordingState recording{std::move(recorder), text_input::TextInput(std::move(keyboard)), false, true};
  t.state = std::make_shared<AppState>(std::move(recording), std::nullopt, hotkey::default_hotkey_config(),
                                       std::move(setup.settings), std::move(setup.auth), std::move(setup.word_counter));
  return t;
}

inline TestState make_test_state(StateSetup setup) {
  auto host = std::make_shared<test::FakeAudioHost>();
  if (setup.input_rate) host->input_config = audio_host::DeviceConfig{1, *setup.input_rate, "F32"};
  auto recorder = audio::AudioRecorder::create(host);
  if (!recorder) throw std::runtime_error(recorder.error());
  TestState t = make_test_state(std::move(*recorder), std::move(setup));
  t.host = std::move(host);
  return t;
}

inline TestState make_test_state(std::uint32_t input_rate = 16'000) {
  return make_test_state(StateSetup{.input_rate = input_rate});
}

}  // namespace vq::test
