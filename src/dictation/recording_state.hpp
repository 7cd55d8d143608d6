#pragma once
#include "audio/audio_recorder.hpp"
#include "text_input/text_input.hpp"

namespace vq::dictation {

// The `recording` group of the application state: the microphone, the keystroke simulator
// and whether a dictation is recording.
struct RecordingState {
  audio::AudioRecorder recorder;
  text_input::TextInput text_input;
  bool dictation_active = false;
  bool remove_fillers = true;
};

}  // namespace vq::dictation
