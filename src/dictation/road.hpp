#pragma once
// The two roads into the one dictation flow: the hotkey's and the window button's. A road is
// data; the flow asks it wherever the two differ.
#include <optional>
#include <string>
#include <string_view>

#include "account/backend_outcomes.hpp"
#include "platform/http/http_client.hpp"

namespace vq::dictation {

struct Road {
  // With both a sign-in and an own key, the backend transcribes (else the own-key engine).
  // The service that transcribed also improves.
  bool backend_first;
  // A client built for each upload and for each improvement request.
  http::Client (*upload_client)();
  http::Client (*improve_client)();
  // Put before the HTTP client's description when an upload got no answer.
  std::string_view not_sent_prefix;
  // The trace lines of the steps; the typing writes its own on both roads.
  bool traces;
  // Transcription failures as "dictation-error" events, else as the flow's error.
  bool failures_as_events;
  // Failures of the own-key transcription are reported before the `engine` lock is released.
  bool reports_under_engine_lock;
  // A refused token emits "auth-expired" (upload and improvement).
  bool emits_auth_expired;
  // A backend improvement that kept the text for another reason warns in the log.
  bool warns_on_improvement_failure;
};

// Own-key engine first, events, trace lines, a 30 s upload client.
extern const Road kHotkeyRoad;
// Backend first, the command's error, silent improvement failures, `backend_client` (15 s).
extern const Road kWindowRoad;

// A transcription failure as a road reports it.
struct RoadFailure {
  std::string error;          // the "dictation-error" payload or the flow's error
  bool auth_expired = false;  // emit "auth-expired" first
  bool trace = false;         // write the "Transcription FAILED" line
};

RoadFailure road_failure(const Road& road, account::TranscribeFailure failure);

// What a road tells of a backend improvement that kept the text.
struct ImproveReport {
  bool auth_expired = false;           // emit "auth-expired"
  std::optional<std::string> warning;  // log at warn level, target "velquorai_lib"
};

ImproveReport improvement_report(const Road& road, const account::ImproveResult& result);

}  // namespace vq::dictation
