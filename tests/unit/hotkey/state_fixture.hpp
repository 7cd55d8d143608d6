#pragma once
// An application state over the fake audio host and the fake keyboard, and an event sink
// that keeps what was emitted.
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_host/fake_audio_host.hpp"
#include "platform/keystrokes/fake_keyboard.hpp"
#include "settings/app_state.hpp"

namespace vq::test {

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + payload_json);
    if (on_emit) on_emit(emitted_.back());
  }
  std::vector<std::string> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::function<void(const std::string&)> on_emit;  // set before use

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> emitted_;
};

struct TestState {
  std::shared_ptr<audio_host::FakeAudioHost> host;
  std::shared_ptr<keystrokes::FakeKeyboard::Journal> keyboard;
  SharedState state;
};

// The input device runs at `input_rate` Hz (16 kHz: the samples pass unchanged).
inline TestState make_test_state(std::uint32_t input_rate = 16'000) {
  TestState t;
  t.host = std::make_shared<audio_host::FakeAudioHost>();
  t.host->input_config = audio_host::DeviceConfig{1, input_rate, "F32"};
  auto recorder = audio::AudioRecorder::create(t.host);
  if (!recorder) throw std::runtime_error(recorder.error());
  auto keyboard = std::make_unique<keystrokes::FakeKeyboard>();
  t.keyboard = keyboard->journal();
  RecordingState recording{std::move(*recorder), text_input::TextInput(std::move(keyboard)), false, true};
  t.state = std::make_shared<AppState>(std::move(recording), std::nullopt, hotkey::default_hotkey_config(),
                                       settings::Settings{}, account::AuthState{}, dictation::WordCounter{});
  return t;
}

}  // namespace vq::test
