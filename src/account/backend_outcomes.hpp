#pragma once
// How the two callers of the backend requests report their outcomes: the hotkey pipeline
// (events only) and the window's dictation command (the command's error instead).
#include <expected>
#include <optional>
#include <string>

#include "account/backend_requests.hpp"
#include "platform/http/http_client.hpp"

namespace vq::account {

enum class Caller { hotkey, window };

inline constexpr const char* kSessionExpired = "Session expired. Please log in again.";

// A transcription that gave no text, as the caller reports it.
struct TranscribeFailure {
  std::string error;          // the error text ("dictation-error" payload or the command's error)
  bool auth_expired = false;  // emit "auth-expired" first (hotkey only)
  // Hotkey only: write the "Transcription FAILED" trace line. A form that could not be built
  // is reported without it.
  bool trace = true;
};

// The text, or the failure to report.
std::expected<std::string, TranscribeFailure> transcription_result(const TranscribeOutcome& outcome, Caller caller);

// An improvement never loses the text: every outcome but a text keeps the one that was sent.
struct ImproveResult {
  std::string text;
  bool auth_expired = false;           // emit "auth-expired" (hotkey only)
  std::optional<std::string> warning;  // log at warn level, target "velquorai_lib" (hotkey only)
};

ImproveResult improvement_result(ImproveOutcome outcome, Caller caller, std::string sent_text);

// The client of each request: the hotkey pipeline's upload waits up to 30 s for a stalled
// backend, everything else goes through backend_client (15 s); each falls back to the default
// client.
http::Client transcribe_client(Caller caller);
http::Client improve_client(Caller caller);

}  // namespace vq::account
