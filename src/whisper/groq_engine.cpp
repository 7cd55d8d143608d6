#include "whisper/groq_engine.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::whisper {

Result<GroqEngine> GroqEngine::create(std::string_view api_key, std::string api_base,
                                      http::ClientOptions client_options) {
  std::string_view trimmed = unicode::trim(api_key);
  if (trimmed.empty()) return fail("API key is empty");
  // The key travels in a request header, where a line break would start headers of its own.
  if (http::has_control_character(trimmed))
    return fail("API key must not contain line breaks or other control characters");
  auto client = http::Client::build(client_options);
  if (!client) return fail(fmt::format("Failed to create HTTP client: {}", client.error()));
  VQ_INFO(log::kWhisper, "Groq transcription engine initialized");
  return GroqEngine(std::string(trimmed), std::move(api_base), std::move(*client));
}

}  // namespace vq::whisper
