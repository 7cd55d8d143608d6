#pragma once
// The readers of the backend's answer bodies, apart from the requests that fetch them.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::account {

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
