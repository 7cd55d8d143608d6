/*
 * Defines the two roads as constant tables, plus two functions that turn account outcomes into
 * what a road reports. Every point where the hotkey and the window button differ is read from
 * these fields.
 */
#include "dictation/road.hpp"

#include <chrono>

#include <fmt/format.h>

#include "account/backend_client.hpp"

namespace vq::dictation {
namespace {

constexpr std::chrono::seconds kHotkeyUploadTimeout{30};

// This road's upload waits up to 30 s for a stalled backend; every other request goes through
// backend_client (15 s). Each falls back to the default client.
http::Client hotkey_upload_client() {
  // A new client with the 30 s timeout is built on each call.
  return account::backend_client_or_default(http::Client::build(http::ClientOptions{kHotkeyUploadTimeout}));
}

}  // namespace

const Road kHotkeyRoad{
    .backend_first = false,
    .upload_client = hotkey_upload_client,
    .improve_client = account::backend_client,
    .not_sent_prefix = "Backend transcribe request failed: ",
    .traces = true,
    .failures_as_events = true,
    .reports_under_engine_lock = false,
    .emits_auth_expired = true,
    .warns_on_improvement_failure = true,
};

const Road kWindowRoad{
    .backend_first = true,
    .upload_client = account::backend_client,
    .improve_client = account::backend_client,
    .not_sent_prefix = "Backend request failed: ",
    .traces = false,
    .failures_as_events = false,
    .reports_under_engine_lock = true,
    .emits_auth_expired = false,
    .warns_on_improvement_failure = false,
};

RoadFailure road_failure(const Road& road, account::TranscribeFailure failure) {
  using Why = account::TranscribeFailure::Why;
  // auth_expired is set only when the road emits it and the token was refused. The trace line is
  // written only on a tracing road.
  RoadFailure out{std::move(failure.error), road.emits_auth_expired && failure.why == Why::token_refused,
                  // A form that could not be built is reported without the line.
                  road.traces && failure.why != Why::form_failed};
  // Only an upload that got no answer gets the prefix. For example, the hotkey road reports
  // "Backend transcribe request failed: " followed by the client's text.
  if (failure.why == Why::not_sent) out.error = std::string(road.not_sent_prefix) + out.error;
  return out;
}

ImproveReport improvement_report(const Road& road, const account::ImproveResult& result) {
  using Kept = account::ImproveResult::Kept;
  ImproveReport report;
  // No reason for keeping the text means the improvement succeeded, so there is nothing to report.
  if (!result.kept) return report;
  if (*result.kept == Kept::token_refused) {
    // A refused token never produces a warning, even on a road that warns.
    report.auth_expired = road.emits_auth_expired;
  } else if (road.warns_on_improvement_failure) {
    // An error status puts the detail in parentheses; any other reason is described as a failed
    // request.
    report.warning = *result.kept == Kept::error_status
                         ? fmt::format("Backend improve error ({}), using raw", result.detail)
                         : fmt::format("Backend improve request failed: {}", result.detail);
  }
  return report;
}

}  // namespace vq::dictation
