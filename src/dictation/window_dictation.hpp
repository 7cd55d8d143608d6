#pragma once
// A dictation started and stopped from the window's microphone button.
#include "dictation/groups.hpp"
#include "lib/events.hpp"
#include "lib/result.hpp"

namespace vq::dictation {

// Body of the window command `toggle_dictation`: true after a start, false after a stop.
Result<bool> toggle_dictation(const DictationGroups& state, const EventSinkPtr& app);

}  // namespace vq::dictation
