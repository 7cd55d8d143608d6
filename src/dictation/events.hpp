#pragma once
// The texts the dictation sends to the window; the event names and the emit_* helpers are
// the program's own (lib/events.hpp).
#include <string_view>

#include "lib/events.hpp"

namespace vq::dictation {

inline constexpr std::string_view kNoSpeech = "No speech detected. Try speaking louder or closer to the mic.";
inline constexpr std::string_view kNotConfigured = "Not configured: log in or enter your Groq API key.";
// The input failed (or turned into an output's monitor) while a recording ran; what arrived
// before is still processed.
inline constexpr std::string_view kInputLost =
    "Recording stopped early: the microphone was lost. What was said before that is still transcribed.";
// The same loss before anything arrived: there is nothing to transcribe.
inline constexpr std::string_view kInputLostNothingRecorded =
    "Recording stopped: the microphone was lost and nothing was recorded.";

constexpr std::string_view input_lost_text(bool nothing_recorded) {
  return nothing_recorded ? kInputLostNothingRecorded : kInputLost;
}
// A key went down while the text was typed (see keystrokes::Typed); retyping would double the
// part that arrived, so the user is pointed to the whole text instead.
inline constexpr std::string_view kKeysPressedWhileTyping =
    "Keys were pressed while the text was typed, so it may be incomplete. The last transcription in this window "
    "holds the whole text.";

}  // namespace vq::dictation
