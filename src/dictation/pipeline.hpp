#pragma once
// One dictation from a stopped recording to typed text, on the caller's thread.
#include <vector>

#include "lib/events.hpp"

namespace vq {
struct AppState;
}

namespace vq::dictation {

// `samples`: mono at 16 kHz, possibly empty. Reports its failures as events.
void process_recording(AppState& state, const AppHandle& app, std::vector<float> samples, bool remove_fillers);

}  // namespace vq::dictation
