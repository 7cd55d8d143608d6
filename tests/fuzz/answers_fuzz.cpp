// Answer bodies of the speech provider and of the backend (any bytes, with any content type)
// as the HTTP client hands them over, through every reader of those answers.
//
// Input: the content type up to the first line break (none when the input has no line break),
// then the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/backend_requests.hpp"
#include "fuzz_support.hpp"
#include "platform/http/body_text.hpp"
#include "platform/unicode/unicode.hpp"
#include "whisper/answers.hpp"

namespace {

bool trimmed(std::string_view text) { return vq::unicode::trim(text).size() == text.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::test::quiet_logs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  std::optional<std::string> content_type;
  std::string_view raw = input;
  if (line_end != std::string_view::npos) {
    content_type = std::string(input.substr(0, line_end));
    raw = input.substr(line_end + 1);
  }

  // Whatever the content type claims, the readers get UTF-8.
  const std::string body = vq::http::body_text(std::string(raw), content_type ? content_type->c_str() : nullptr);
  VQ_FUZZ_CHECK(vq::unicode::is_valid_utf8(body));

  const std::string_view sent = " the text that was sent ";
  auto transcript = vq::whisper::read_transcription_answer(body);
  auto chat = vq::whisper::read_chat_answer(body, sent);
  VQ_FUZZ_CHECK(transcript.has_value() == chat.has_value());
  if (transcript) VQ_FUZZ_CHECK(trimmed(*transcript));
  if (chat) VQ_FUZZ_CHECK(trimmed(chat->text));

  auto token = vq::account::read_verify_answer(body);
  if (!token)
    VQ_FUZZ_CHECK(token.error() == "Invalid verify response" || token.error() == "No token in verify response");
  (void)vq::account::read_profile_answer(body);
  VQ_FUZZ_CHECK(trimmed(vq::account::read_transcribe_answer(body)));
  // An improvement never loses the dictated text, not even to a body that is not JSON.
  const std::string improved = vq::account::read_improve_answer(body, sent);
  VQ_FUZZ_CHECK(trimmed(improved));
  if (!transcript) VQ_FUZZ_CHECK(improved == vq::unicode::trim(sent));
  return 0;
}
