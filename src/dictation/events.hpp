#pragma once
// The texts the dictation sends to the window; the event names and the emit_* helpers are
// the program's own (lib/events.hpp).
#include <string_view>

#include "lib/events.hpp"

namespace vq::dictation {

inline constexpr std::string_view kNoSpeech = "No speech detected. Try speaking louder or closer to the mic.";
inline constexpr std::string_view kNotConfigured = "Not configured: log in or enter your Groq API key.";

}  // namespace vq::dictation
