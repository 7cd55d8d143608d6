#pragma once
// Dictation through the vendor backend: the upload for transcription and the text
// improvement, under the bearer token of the sign-in. Neither touches any state. Beside them,
// the readers of the backend's answer bodies, apart from the requests that fetch them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "lib/result.hpp"
#include "platform/http/http_client.hpp"

namespace vq::account {

// Status 200-299: the text, trimmed (may be empty).
struct BackendText {
  std::string text;
};
// Status 401 or 403.
struct TokenRefused {};
// Any other status, with the body as text (empty when it could not be read).
struct ErrorStatus {
  int status = 0;
  std::string body;
};
// No answer arrived: the HTTP client's description.
struct NotSent {
  std::string error;
};
// The upload form could not be built: the HTTP client's description.
struct FormFailed {
  std::string error;
};

using TranscribeOutcome = std::variant<BackendText, TokenRefused, ErrorStatus, NotSent, FormFailed>;
using ImproveOutcome = std::variant<BackendText, TokenRefused, ErrorStatus, NotSent>;

// POST "/api/transcribe": multipart "file" (audio.wav, audio/wav) and "language".
// The text is "data"."text", else the top-level "text", else empty.
TranscribeOutcome backend_transcribe(const http::Client& client, std::string_view base_url, std::string_view token,
                                     std::span<const std::uint8_t> wav, std::string_view language);

// POST "/api/improve" with {"text": text}. The result is "data"."improved", else the
// top-level "text", else the text that was sent.
ImproveOutcome backend_improve(const http::Client& client, std::string_view base_url, std::string_view token,
                               std::string_view text);

// The session token of a sign-in check: "data"."token" when it is a string, else the
// top-level string "token". Errors: "Invalid verify response" (not JSON), "No token in
// verify response".
Result<std::string> read_verify_answer(std::string_view body);

// The e-mail address of a profile: "data"."user" when it is an object, else the top-level
// "user" whatever it holds; then its string "email". Nothing for a body that is not JSON.
std::optional<std::string> read_profile_answer(std::string_view body);

// The text of a transcription: "data"."text", else the top-level "text", else empty; trimmed.
// A body that is not JSON counts as an empty object.
std::string read_transcribe_answer(std::string_view body);

// The text of an improvement: "data"."improved", else the top-level "text", else the text that
// was sent; trimmed. A body that is not JSON counts as an empty object.
std::string read_improve_answer(std::string_view body, std::string_view sent);

}  // namespace vq::account
