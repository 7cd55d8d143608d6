#pragma once
// The one dictation flow from stopped samples to typed text, on the caller's thread:
// transcription, filler removal, improvement, the word statistic, "transcription", typing.
#include <vector>

#include "account/auth.hpp"
#include "dictation/groups.hpp"
#include "dictation/road.hpp"
#include "lib/events.hpp"
#include "lib/result.hpp"
#include "settings/settings.hpp"

namespace vq::dictation {

// What one dictation works on, copied when its processing began, so that changes of the
// settings or the sign-in meanwhile only affect the next one.
struct Dictation {
  std::vector<float> samples;  // mono at 16 kHz, not empty
  bool remove_fillers = true;
  settings::Settings settings_copy;
  account::AuthState auth;  // `clone_auth` of the `auth` group
};

// Runs after "dictation-processing" true and emits "dictation-processing" false on every way
// out. Takes no lock of the state but the groups' own, one at a time; no lock is held across a
// backend request. An error only on a road that does not report failures as events.
Status run_dictation(const DictationGroups& state, const EventSinkPtr& app, const Road& road, Dictation dictation);

}  // namespace vq::dictation
