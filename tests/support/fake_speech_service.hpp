#pragma once
// The speech service (OpenAI-compatible transcription and chat endpoints) on a loopback port,
// for every test that needs one: scripted answers per route (see LoopbackService), every
// request kept.
#include <string>

#include "support/loopback_service.hpp"

namespace vq::test {

inline constexpr const char* kSpeechPath = "/openai/v1/audio/transcriptions";
inline constexpr const char* kChatPath = "/openai/v1/chat/completions";

class FakeSpeechService : public LoopbackService {
 public:
  // No route answers until the test sets one (404).
  FakeSpeechService() = default;
  // Both routes answer 200 with these bodies.
  FakeSpeechService(const std::string& transcription_body, const std::string& chat_body) {
    answer(kSpeechPath, 200, transcription_body);
    answer(kChatPath, 200, chat_body);
  }
};

}  // namespace vq::test
