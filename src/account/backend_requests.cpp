/*
 * Sends the two dictation requests to the backend and reads their answer bodies. Each request
 * carries the bearer token and goes out through backend_send. Its result becomes one outcome
 * alternative: no answer, a refused token (401/403), any other status outside 200-299, or the text
 * read from a 2xx body. An improvement never comes back empty, because it falls back to the text
 * that was sent.
 */
#include "account/backend_requests.hpp"

#include <fmt/format.h>

#include "account/backend_client.hpp"
#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::account {
namespace {

// 403 counts as a refused token just like 401, so neither becomes an ErrorStatus.
bool is_refusal(int status) { return status == 401 || status == 403; }
bool is_success(int status) { return status >= 200 && status <= 299; }

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

// A body that is not JSON counts as an empty object.
json::Json parse_or_empty(std::string_view body) {
  // Parse failure is not an error here; the readers below then find no members and use their
  // fallbacks.
  auto parsed = json::parse(body);
  return parsed ? std::move(*parsed) : json::Json::object();
}

// The string member `name` of `object`'s object member `outer`.
const std::string* nested_string(const json::Json& object, const char* outer, const char* name) {
  if (!object.is_object()) return nullptr;
  auto inner = object.find(outer);
  if (inner == object.end() || !inner->is_object()) return nullptr;
  auto member = inner->find(name);
  if (member == inner->end() || !member->is_string()) return nullptr;
  // The returned pointer points into `object` and is valid only while that value lives unchanged.
  return &member->get_ref<const std::string&>();
}

const std::string* top_string(const json::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

}  // namespace

TranscribeOutcome backend_transcribe(const http::Client& client, std::string_view base_url, std::string_view token,
                                     std::span<const std::uint8_t> wav, std::string_view language) {
  http::Request request;
  request.method = "POST";
  request.url = request_url(base_url, "/api/transcribe");
  request.headers.emplace_back("Authorization", bearer(token));
  // The audio bytes are copied into a string for the form; only the file part carries a file name
  // and content type.
  request.multipart = std::vector<http::FormPart>{
      http::FormPart{"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"},
      http::FormPart{"language", std::string(language), std::nullopt, std::nullopt},
  };

  auto answer = backend_send(client, request);
  if (!answer) {
    if (answer.error().kind == http::FailureKind::form) return FormFailed{answer.error().message};
    return NotSent{answer.error().message};
  }
  // Checked before the general non-success case so that 401 and 403 become TokenRefused rather
  // than ErrorStatus.
  if (is_refusal(answer->status)) return TokenRefused{};
  if (!is_success(answer->status)) return ErrorStatus{answer->status, std::move(answer->body)};

  // A 2xx body without text gives an empty BackendText; nothing here replaces it.
  return BackendText{read_transcribe_answer(answer->body)};
}

ImproveOutcome backend_improve(const http::Client& client, std::string_view base_url, std::string_view token,
                               std::string_view text) {
  json::Json body = json::Json::object();
  body["text"] = std::string(text);
  http::Request request;
  request.method = "POST";
  request.url = request_url(base_url, "/api/improve");
  request.headers.emplace_back("Authorization", bearer(token));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::to_compact(body);

  auto answer = backend_send(client, request);
  // This request has no form, so every send failure is NotSent.
  if (!answer) return NotSent{answer.error().message};
  if (is_refusal(answer->status)) return TokenRefused{};
  if (!is_success(answer->status)) return ErrorStatus{answer->status, std::move(answer->body)};

  // The reader already falls back to the sent text, so an empty result means the found text, or
  // the sent text, trimmed to nothing.
  std::string improved = read_improve_answer(answer->body, text);
  if (improved.empty()) {
    // An answer with nothing in it would replace the dictation with nothing.
    VQ_WARN(log::kApp, "Backend improve returned no text, using raw");
    // The sent text is returned as given, not trimmed.
    return BackendText{std::string(text)};
  }
  return BackendText{std::move(improved)};
}

Result<std::string> read_verify_answer(std::string_view body) {
  auto parsed = json::parse(body);
  // Only a body that is not JSON gets this message; JSON without a string token gets the next one.
  if (!parsed) return fail("Invalid verify response");
  const std::string* token = nested_string(*parsed, "data", "token");
  if (token == nullptr) token = top_string(*parsed, "token");
  if (token == nullptr) return fail("No token in verify response");
  return *token;
}

std::optional<std::string> read_profile_answer(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& answer = *parsed;
  const json::Json* user = nullptr;
  if (auto data = answer.find("data"); data != answer.end() && data->is_object()) {
    if (auto nested = data->find("user"); nested != data->end() && nested->is_object()) user = &*nested;
  }
  if (user == nullptr) {
    auto top = answer.find("user");
    // The top-level "user" is taken whatever its type; a non-object is rejected below.
    if (top == answer.end()) return std::nullopt;
    user = &*top;
  }
  if (!user->is_object()) return std::nullopt;
  auto email = user->find("email");
  if (email == user->end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

std::string read_transcribe_answer(std::string_view body) {
  json::Json parsed = parse_or_empty(body);
  const std::string* text = nested_string(parsed, "data", "text");
  if (text == nullptr) text = top_string(parsed, "text");
  if (text == nullptr) return std::string();
  return std::string(unicode::trim(*text));
}

std::string read_improve_answer(std::string_view body, std::string_view sent) {
  json::Json parsed = parse_or_empty(body);
  const std::string* improved = nested_string(parsed, "data", "improved");
  if (improved == nullptr) improved = top_string(parsed, "text");
  // "data"."text" is not consulted for an improvement; without "data"."improved" or a top-level
  // "text", the sent text is trimmed and returned.
  return std::string(unicode::trim(improved != nullptr ? std::string_view(*improved) : sent));
}

}  // namespace vq::account
