#pragma once
// Reads one event sink's record ("name payload" per event) as a sequence of dictations: each
// dictation's events lie between "dictation-processing true" and "dictation-processing false",
// brackets never nest and none is left open.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vq::test {

struct Brackets {
  std::size_t dictations = 0;          // closed brackets
  std::optional<std::string> problem;  // the first violation, with its position
};

inline std::string_view event_name(std::string_view event) { return event.substr(0, event.find(' ')); }

inline Brackets read_brackets(const std::vector<std::string>& events) {
  // A dictation's result travels inside its bracket; the recording's own start and stop, and
  // the errors of a stop that never reaches processing, travel outside.
  static const std::set<std::string_view> inside = {"transcription", "word-count-updated", "dictation-error",
                                                    "auth-expired"};
  static const std::set<std::string_view> outside = {"dictation-status", "dictation-error"};
  Brackets out;
  bool open = false;
  int transcriptions = 0;
  auto fail = [&](std::size_t i, const std::string& what) {
    out.problem = "event " + std::to_string(i) + " \"" + events[i] + "\": " + what;
    return out;
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto name = event_name(events[i]);
    if (events[i] == "dictation-processing true") {
      if (open) return fail(i, "a bracket opens inside an open one");
      open = true;
      transcriptions = 0;
    } else if (events[i] == "dictation-processing false") {
      if (!open) return fail(i, "a bracket closes that was never opened");
      open = false;
      ++out.dictations;
    } else if (open) {
      if (!inside.contains(name)) return fail(i, "not part of a dictation's processing");
      if (name == "transcription" && ++transcriptions > 1) return fail(i, "a second transcription in one bracket");
    } else if (!outside.contains(name)) {
      return fail(i, "outside every bracket");
    }
  }
  if (open) out.problem = "the last bracket is left open";
  return out;
}

}  // namespace vq::test
