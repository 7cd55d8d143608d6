#pragma once
// The groups of the application state a dictation reads and changes, and its end flag.
#include <atomic>
#include <optional>

#include "account/auth.hpp"
#include "dictation/recording_state.hpp"
#include "dictation/word_counter.hpp"
#include "lib/guarded.hpp"
#include "settings/settings.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::dictation {

struct DictationGroups {
  Guarded<RecordingState>& recording;
  Guarded<std::optional<whisper::GroqEngine>>& engine;
  Guarded<settings::Settings>& settings;
  Guarded<account::AuthState>& auth;
  Guarded<WordCounter>& word_counter;
  const std::atomic<bool>& quitting;  // set by "Quit": nothing more is typed or counted
};

}  // namespace vq::dictation
