// One recording to text through the provider's transcription endpoint.
#include <fmt/format.h>

#include "audio/wav.hpp"
#include "lib/log.hpp"
#include "platform/http/body_text.hpp"
#include "whisper/answers.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::whisper {

Result<std::string> transcribe(const GroqEngine& engine, std::span<const float> samples, std::string_view language) {
  // With no samples there is nothing to send, so an empty transcript is returned without a
  // request.
  if (samples.empty()) return std::string();

  std::vector<std::uint8_t> wav = audio::encode_wav(samples);
  http::Request request;
  request.method = "POST";
  request.url = engine.api_base() + "/openai/v1/audio/transcriptions";
  request.headers = {{"Authorization", "Bearer " + engine.api_key()}};
  request.multipart = std::vector<http::FormPart>{
      {"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"},
      {"model", "whisper-large-v3", std::nullopt, std::nullopt},
      {"language", std::string(language), std::nullopt, std::nullopt},
      {"response_format", "json", std::nullopt, std::nullopt},
  };
  // The file part already holds its own copy of the WAV bytes, so clearing the vector frees the
  // second copy before the request is sent.
  wav = {};

  auto response = engine.client().send(request);
  if (!response) {
    const http::Failure& failure = response.error();
    switch (failure.kind) {
      case http::FailureKind::form: return fail(fmt::format("Failed to create multipart: {}", failure.message));
      case http::FailureKind::read: return fail(fmt::format("Failed to read response: {}", failure.message));
      // A send failure falls through to the generic message below.
      case http::FailureKind::send: break;
    }
    return fail(fmt::format("API request failed: {}", failure.message));
  }
  // Any status outside 200–299, such as 401, fails with the status text and an excerpt of the
  // body.
  if (response->status < 200 || response->status > 299)
    return fail(
        fmt::format("Groq API error ({}): {}", http::status_text(response->status), http::excerpt(response->body)));

  auto read = read_transcription_answer(response->body);
  if (!read) return read;
  std::string trimmed = std::move(*read);
  VQ_INFO(log::kWhisper, "Transcribed: \"{}\"", trimmed);
  // The noise check runs on the trimmed text, and a match such as "Thank you." yields an empty
  // transcript rather than an error.
  if (is_hallucination(trimmed)) {
    VQ_INFO(log::kWhisper, "Filtered as noise hallucination");
    return std::string();
  }
  return trimmed;
}

}  // namespace vq::whisper
