#pragma once
// A dictation started and stopped from the window's microphone button.
#include "lib/events.hpp"
#include "lib/result.hpp"

namespace vq {
struct AppState;
}

namespace vq::dictation {

// Body of the window command `toggle_dictation`: true after a start, false after a stop.
Result<bool> toggle_dictation(AppState& state, const AppHandle& app);

}  // namespace vq::dictation
