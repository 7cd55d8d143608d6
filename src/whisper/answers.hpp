#pragma once
// The readers of the speech provider's answer bodies, apart from the requests that fetch them.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::whisper {

// The transcript of a transcription answer: its string member "text", trimmed; empty when
// the answer has none. A body that is not JSON: "Failed to parse response: {}".
Result<std::string> read_transcription_answer(std::string_view body);

struct ChatAnswer {
  // choices[0].message.content when it is a text, else the text that was sent; trimmed either way.
  std::string text;
  // choices[0].finish_reason is "length": the model stopped at the request's token limit, so
  // the text is only the start of the answer.
  bool cut_off = false;
};

// A body that is not JSON: "Failed to parse LLM response".
Result<ChatAnswer> read_chat_answer(std::string_view body, std::string_view sent);

}  // namespace vq::whisper
