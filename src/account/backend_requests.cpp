#include "account/backend_requests.hpp"

#include <fmt/format.h>

#include "account/backend_answers.hpp"
#include "account/backend_client.hpp"
#include "account/backend_url.hpp"
#include "lib/log.hpp"
#include "platform/json/json.hpp"

namespace vq::account {
namespace {

bool is_refusal(int status) { return status == 401 || status == 403; }
bool is_success(int status) { return status >= 200 && status <= 299; }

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
  if (!answer) return NotSent{answer.error().message};
  if (is_refusal(answer->status)) return TokenRefused{};
  if (!is_success(answer->status)) return ErrorStatus{answer->status, std::move(answer->body)};

  std::string improved = read_improve_answer(answer->body, text);
  if (improved.empty()) {
    // An answer with nothing in it would replace the dictation with nothing.
    VQ_WARN(log::kApp, "Backend improve returned no text, using raw");
    return BackendText{std::string(text)};
  }
  return BackendText{std::move(improved)};
}

}  // namespace vq::account
