#include "account/backend_requests.hpp"

#include <fmt/format.h>

#include "account/backend_client.hpp"
#include "account/backend_url.hpp"
#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::account {
namespace {

bool is_refusal(int status) { return status == 401 || status == 403; }
bool is_success(int status) { return status >= 200 && status <= 299; }

// A body that is not JSON counts as an empty object.
json::Json parse_or_empty(const std::string& body) {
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
  return &member->get_ref<const std::string&>();
}

const std::string* top_string(const json::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

}  // namespace

TranscribeOutcome backend_transcribe(const http::Client& client, std::string_view base_url, std::string_view token,
                                     std::span<const std::uint8_t> wav, std::string_view language) {
  http::Request request;
  request.method = "POST";
  request.url = request_url(base_url, "/api/transcribe");
  request.headers.emplace_back("Authorization", bearer(token));
  request.multipart = std::vector<http::FormPart>{
      http::FormPart{"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"},
      http::FormPart{"language", std::string(language), std::nullopt, std::nullopt},
  };

  auto answer = backend_send(client, request);
  if (!answer) {
    if (answer.error().kind == http::FailureKind::form) return FormFailed{answer.error().message};
    return NotSent{answer.error().message};
  }
  if (is_refusal(answer->status)) return TokenRefused{};
  if (!is_success(answer->status)) return ErrorStatus{answer->status, std::move(answer->body)};

  json::Json parsed = parse_or_empty(answer->body);
  const std::string* text = nested_string(parsed, "data", "text");
  if (text == nullptr) text = top_string(parsed, "text");
  if (text == nullptr) return BackendText{};
  return BackendText{std::string(unicode::trim(*text))};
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
  if (!answer) return NotSent{answer.error().message};
  if (is_refusal(answer->status)) return TokenRefused{};
  if (!is_success(answer->status)) return ErrorStatus{answer->status, std::move(answer->body)};

  json::Json parsed = parse_or_empty(answer->body);
  const std::string* improved = nested_string(parsed, "data", "improved");
  if (improved == nullptr) improved = top_string(parsed, "text");
  return BackendText{std::string(unicode::trim(improved != nullptr ? std::string_view(*improved) : text))};
}

}  // namespace vq::account
