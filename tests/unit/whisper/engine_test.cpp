// The engine's construction and the calls that must end before any request is sent.
#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "whisper/groq_engine.hpp"

namespace {

using vq::whisper::GroqEngine;

// Nothing listens here: a request that is sent by mistake fails instead of passing.
constexpr const char* kNowhere = "http://127.0.0.1:1";

// Keys made only of ASCII or Unicode white space are refused with "API key is empty", and nothing
// is logged.
TEST(GroqEngineCreate, RefusesKeysWithNothingButWhiteSpace) {
  for (const char* key : {"", " ", "\t\n\v\f\r ", "\u00a0\u3000\u2028\u0085"}) {
    vq::log::Capture cap;
    auto engine = GroqEngine::create(key);
    ASSERT_FALSE(engine.has_value()) << key;
    EXPECT_EQ(engine.error(), "API key is empty");
    EXPECT_TRUE(cap.records().empty());
  }
}

// Only the ends are trimmed, Unicode white space included, so the inner blanks in "gsk a b" stay.
// Without a base argument the engine uses the default API base, and each success logs one whisper
// message.
TEST(GroqEngineCreate, TrimsUnicodeWhiteSpaceAndLogs) {
  const std::pair<const char*, const char*> cases[] = {
      {"gsk_abc", "gsk_abc"},
      {"  gsk_abc \n", "gsk_abc"},
      {"\u3000gsk a b\u00a0", "gsk a b"},
  };
  for (auto [key, trimmed] : cases) {
    vq::log::Capture cap;
    auto engine = GroqEngine::create(key);
    ASSERT_TRUE(engine.has_value()) << key;
    EXPECT_EQ(engine->api_key(), trimmed);
    EXPECT_EQ(engine->api_base(), "https://api.groq.com");
    EXPECT_EQ(cap.messages(vq::log::kWhisper), std::vector<std::string>{"Groq transcription engine initialized"});
  }
}

// With the base set to kNowhere, an empty recording still returns empty text and logs nothing,
// because no request is made.
TEST(Transcribe, EmptyRecordingGivesEmptyTextWithoutARequest) {
  auto engine = GroqEngine::create("key", kNowhere);
  ASSERT_TRUE(engine.has_value());
  vq::log::Capture cap;
  auto text = vq::whisper::transcribe(*engine, {}, "en");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(cap.records().empty());
}

// Blank text is returned exactly as given, not trimmed, and no request is made.
TEST(ImproveText, BlankTextComesBackUnchangedWithoutARequest) {
  auto engine = GroqEngine::create("key", kNowhere);
  ASSERT_TRUE(engine.has_value());
  for (const char* text : {"", "   ", "\n\u3000 "}) {
    vq::log::Capture cap;
    auto improved = vq::whisper::improve_text(*engine, text);
    ASSERT_TRUE(improved.has_value()) << improved.error();
    EXPECT_EQ(*improved, text);
    EXPECT_TRUE(cap.records().empty());
  }
}

}  // namespace
