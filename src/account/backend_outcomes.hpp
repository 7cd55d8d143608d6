#pragma once
// What the outcome of a backend request means, whoever asked: the text, or why there is none.
// How a dictation words and reports that is its road's business (dictation/road.hpp).
#include <expected>
#include <optional>
#include <string>

#include "account/backend_requests.hpp"

namespace vq::account {

inline constexpr const char* kSessionExpired = "Session expired. Please log in again.";

// A transcription that gave no text: why, and the error text. For `not_sent` the text is the
// HTTP client's description alone; the caller puts its own words before it.
struct TranscribeFailure {
  enum class Why { token_refused, error_status, not_sent, form_failed };
  Why why;
  std::string error;
};

std::expected<std::string, TranscribeFailure> transcription_result(const TranscribeOutcome& outcome);

// An improvement never loses the text: every outcome but a text keeps the one that was sent.
struct ImproveResult {
  enum class Kept { token_refused, error_status, not_sent };
  std::string text;
  std::optional<Kept> kept;  // why the sent text was kept; empty when it was improved
  // `error_status`: the status as code and reason phrase; `not_sent`: the HTTP client's
  // description; else empty.
  std::string detail;
};

ImproveResult improvement_result(ImproveOutcome outcome, std::string sent_text);

}  // namespace vq::account
