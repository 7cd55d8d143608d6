// Punctuation and grammar clean-up of a transcript by the provider's chat model.
#include <fmt/format.h>

#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"
#include "whisper/answers.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::whisper {
namespace {

constexpr std::string_view kSystemPrompt =
    "You fix punctuation, capitalization, and grammar in dictated text. Return ONLY the corrected text. "
    "Do not add explanations, quotes, or formatting. Keep the original meaning exactly.";

std::string improve_request_body(std::string_view text) {
  // Json keeps members sorted by name, which is the order the request is written in.
  json::Json body = {
      {"max_tokens", 1024},
      {"messages", json::Json::array({
                       {{"content", kSystemPrompt}, {"role", "system"}},
                       {{"content", text}, {"role", "user"}},
                   })},
      {"model", "llama-3.3-70b-versatile"},
      {"temperature", 0.1},
  };
  return json::to_compact(body);
}

}  // namespace

Result<std::string> improve_text(const GroqEngine& engine, std::string_view text) {
  if (unicode::trim(text).empty()) return std::string(text);

  http::Request request;
  request.method = "POST";
  request.url = engine.api_base() + "/openai/v1/chat/completions";
  request.headers = {{"Authorization", "Bearer " + engine.api_key()}, {"Content-Type", "application/json"}};
  request.body = improve_request_body(text);

  auto response = engine.client().send(request);
  if (!response) {
    const http::Failure& failure = response.error();
    if (failure.kind == http::FailureKind::read)
      return fail(fmt::format("Failed to read LLM response: {}", failure.message));
    return fail(fmt::format("LLM request failed: {}", failure.message));
  }
  if (response->status < 200 || response->status > 299) {
    VQ_WARN(log::kWhisper, "LLM improvement failed ({}), using raw text", http::status_text(response->status));
    return std::string(text);
  }

  auto read = read_chat_answer(response->body, text);
  if (!read) return fail(std::move(read.error()));
  if (read->cut_off) {
    // The model stopped at the token limit: its text is only the first part of the dictation.
    VQ_WARN(log::kWhisper, "LLM improvement cut off at the token limit, using raw text");
    return std::string(text);
  }
  std::string improved = std::move(read->text);
  if (improved.empty()) {
    // An answer with nothing in it would replace the dictation with nothing.
    VQ_WARN(log::kWhisper, "LLM improvement returned no text, using raw text");
    return std::string(text);
  }
  VQ_INFO(log::kWhisper, "Improved: \"{}\"", improved);
  return improved;
}

}  // namespace vq::whisper
