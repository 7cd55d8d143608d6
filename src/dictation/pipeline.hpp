#pragma once
// One dictation from a stopped recording to typed text, on the caller's thread.
#include <vector>

#include "dictation/groups.hpp"
#include "lib/events.hpp"

namespace vq::dictation {

// `samples`: mono at 16 kHz, possibly empty. Reports its failures as events.
void process_recording(const DictationGroups& state, const EventSinkPtr& app, std::vector<float> samples,
                       bool remove_fillers);

}  // namespace vq::dictation
