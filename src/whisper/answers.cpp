/*
 * Parses the provider's JSON answer bodies into a transcript or a chat answer. Each reader fails
 * only when the body is not JSON; a missing or mistyped member falls back instead of failing. The
 * two helpers walk choices[0].message.content one level at a time and return null at the first
 * step whose shape does not match.
 */
#include "whisper/answers.hpp"

#include <fmt/format.h>

#include "platform/http/body_text.hpp"
#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::whisper {
namespace {

// The answer's choices[0] when it is an object.
const json::Json* first_choice(const json::Json& answer) {
  if (!answer.is_object()) return nullptr;
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return nullptr;
  const json::Json& first = choices->front();
  return first.is_object() ? &first : nullptr;
}

// The choice's message.content when it is a text.
const std::string* choice_content(const json::Json& first) {
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return nullptr;
  return &content->get_ref<const std::string&>();
}

}  // namespace

Result<std::string> read_transcription_answer(std::string_view body) {
  auto parsed = json::parse(body);
  // The reader's description quotes the text where it stopped, which may be most of the body.
  if (!parsed) return fail(fmt::format("Failed to parse response: {}", http::excerpt(parsed.error())));
  std::string_view text;
  if (parsed->is_object()) {
    auto member = parsed->find("text");
    // A body such as {"text": 5}, or a top-level array, leaves text empty, so the result is an
    // empty string rather than an error.
    if (member != parsed->end() && member->is_string()) text = member->get_ref<const std::string&>();
  }
  return std::string(unicode::trim(text));
}

Result<ChatAnswer> read_chat_answer(std::string_view body, std::string_view sent) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("Failed to parse LLM response");
  const json::Json* first = first_choice(*parsed);
  const std::string* content = first ? choice_content(*first) : nullptr;
  // With no usable content the sent text stands in, so a body of {} yields the trimmed input with
  // cut_off left false.
  ChatAnswer answer{std::string(unicode::trim(content ? std::string_view(*content) : sent))};
  if (first) {
    auto reason = first->find("finish_reason");
    answer.cut_off = reason != first->end() && reason->is_string() && *reason == "length";
  }
  return answer;
}

}  // namespace vq::whisper
