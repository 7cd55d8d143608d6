// The own-key engine's requests against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "audio/wav.hpp"
#include "lib/log.hpp"
#include "support/huge_body.hpp"
#include "support/loopback_server.hpp"
#include "whisper/groq_engine.hpp"

namespace {

using namespace std::chrono_literals;
using vq::whisper::GroqEngine;

// A test key that every log record and error text is searched for; engine() passes it wrapped in
// spaces and a newline.
constexpr const char* kKey = "gsk_secret_0123";

using vq::test::lower_names;

// A loopback server answers both endpoints with one handler, whose status, body and mode are set
// by answer_with on the test thread.
class EngineRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The request and its body are recorded first, so requests() sees every call even when the
    // answer then stalls or never comes.
    auto answer = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      server_.record_with_body(req, reader);
      // The settings are copied under the mutex and the lock is released before any hold, so
      // answer_with never waits on a slow answer.
      std::unique_lock lock(mutex_);
      Mode mode = mode_;
      int status = status_;
      std::string body = body_;
      lock.unlock();
      // Held for 10 s before the normal answer, which is longer than the 300 ms timeout the tests
      // use, so the request itself fails.
      if (mode == Mode::late) {
        server_.hold(10s);
      } else if (mode == Mode::stall) {
        // A promised length of 1000 bytes of which only 4 are written, followed by a hold and then
        // false to end the stream: the client gets the headers, then the body stalls.
        res.set_content_provider(1000, "application/json",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write("{\"te", 4);
                                   server_.hold(10s);
                                   return false;
                                 });
        return;
      }
      // In this mode body_ holds a byte count in decimal; for example, "5120" makes huge_answer
      // send 5120 bytes.
      if (mode == Mode::huge) {
        vq::test::huge_answer(res, status, std::stoull(body));
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    };
    server_.server.Post("/openai/v1/audio/transcriptions", answer);
    server_.server.Post("/openai/v1/chat/completions", answer);
    server_.start();
  }

  enum class Mode { normal, late, stall, huge };

  void answer_with(int status, std::string body, Mode mode = Mode::normal) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    mode_ = mode;
  }

  GroqEngine engine(std::chrono::milliseconds timeout = 30s) {
    // The whitespace around the key must be trimmed, since the tests expect the Authorization
    // header to be exactly "Bearer " plus the key.
    auto built = GroqEngine::create(std::string("  ") + kKey + "\n", server_.base(), {timeout});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  // No record or error text may carry the key.
  static void expect_no_key(const vq::log::Capture& cap, const std::string& error = {}) {
    // The key must appear in no record message, however the request ended.
    for (const auto& record : cap.records()) EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
  }

  vq::test::LoopbackServer server_;
  std::mutex mutex_;
  // The defaults answer 200 with an empty JSON object until a test calls answer_with.
  int status_ = 200;
  std::string body_ = "{}";
  Mode mode_ = Mode::normal;
};

std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.05f);
  // A sample beyond full scale and one at negative full scale; the expected file part is built
  // with encode_wav from the same samples.
  samples[0] = 1.5f;  // beyond full scale
  samples[1] = -1.0f;
  return samples;
}

TEST_F(EngineRequestsTest, TranscriptionRequestCarriesTheFormAndOnlyTheBearerHeader) {
  answer_with(200, R"({"text":"ok"})");
  auto samples = tone(16000);
  GroqEngine e = engine();
  // The second call passes an empty language, which is still sent as a form part with empty
  // content.
  for (const char* language : {"de", ""}) {
    auto text = vq::whisper::transcribe(e, samples, language);
    ASSERT_TRUE(text.has_value()) << text.error();
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto wav = vq::audio::encode_wav(samples);
  for (std::size_t r = 0; r < 2; ++r) {
    const auto& seen = requests[r];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/openai/v1/audio/transcriptions");
    // Exactly these four header names, compared in lower case, so no other header goes out.
    EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_TRUE(seen.header("Content-Type").starts_with("multipart/form-data; boundary="));
    ASSERT_EQ(seen.parts.size(), 4u);
    // The parts must come in this order: the WAV file with its filename and type, then model,
    // language and response_format as plain fields.
    const std::tuple<const char*, const char*, const char*, std::string> expected[] = {
        {"file", "audio.wav", "audio/wav", std::string(wav.begin(), wav.end())},
        {"model", "", "", "whisper-large-v3"},
        {"language", "", "", r == 0 ? "de" : ""},
        {"response_format", "", "", "json"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& [name, filename, type, content] = expected[i];
      EXPECT_EQ(seen.parts[i].name, name);
      EXPECT_EQ(seen.parts[i].filename, filename) << name;
      EXPECT_EQ(seen.parts[i].content_type, type) << name;
      EXPECT_TRUE(seen.parts[i].content == content) << name;
    }
  }
}

TEST_F(EngineRequestsTest, TranscriptionAnswers) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> text;  // nothing: an error is expected
    std::string error_or_record;
  };
  const std::string unauthorized = "{\"error\":{\"message\":\"Invalid API Key\",\"code\":\"invalid_api_key\"}}\n";
  // Text is trimmed, including U+3000 and U+00A0; a missing or non-string text gives an empty
  // result; noise phrases are filtered; 201 counts as success; 3xx, 4xx and 5xx are errors that
  // carry the status reason and the raw body.
  const Case cases[] = {
      {200, R"({"text":"  Hello there.  "})", "Hello there.", "Transcribed: \"Hello there.\""},
      {200, R"({"text":"\u3000Bonjour\u00a0","x_groq":{"id":"1"}})", "Bonjour", "Transcribed: \"Bonjour\""},
      {200, R"({"text":5})", "", "Transcribed: \"\""},
      {200, R"({"text":{}})", "", "Transcribed: \"\""},
      {200, R"({"text":[]})", "", "Transcribed: \"\""},
      {200, R"({"text":null})", "", "Transcribed: \"\""},
      {200, R"({})", "", "Transcribed: \"\""},
      {200, R"(["text"])", "", "Transcribed: \"\""},
      {200, R"({"text":" Thank you. "})", "", "Filtered as noise hallucination"},
      {200, R"({"text":"[BLANK_AUDIO]"})", "", "Filtered as noise hallucination"},
      {201, R"({"text":"created"})", "created", "Transcribed: \"created\""},
      {401, unauthorized, std::nullopt, "Groq API error (401 Unauthorized): " + unauthorized},
      {429, "", std::nullopt, "Groq API error (429 Too Many Requests): "},
      {599, "odd", std::nullopt, "Groq API error (599 <unknown status code>): odd"},
      {300, "moved", std::nullopt, "Groq API error (300 Multiple Choices): moved"},
  };
  GroqEngine e = engine();
  for (const auto& c : cases) {
    answer_with(c.status, c.body);
    vq::log::Capture cap;
    auto text = vq::whisper::transcribe(e, tone(800), "en");
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.body << ": " << text.error();
      EXPECT_EQ(*text, *c.text) << c.body;
      EXPECT_TRUE(cap.contains(c.error_or_record)) << c.body;
      for (const auto& record : cap.records()) EXPECT_EQ(record.target, vq::log::kWhisper);
    } else {
      ASSERT_FALSE(text.has_value()) << c.body;
      EXPECT_EQ(text.error(), c.error_or_record);
      // A failed request logs nothing; the error text alone reports it.
      EXPECT_TRUE(cap.records().empty());
    }
    // On success the error text is empty, so only the records are searched.
    expect_no_key(cap, text ? std::string() : text.error());
  }
}

TEST_F(EngineRequestsTest, TranscriptionBodyThatIsNotJson) {
  GroqEngine e = engine();
  // An HTML page, an empty body, and valid JSON followed by trailing text all count as unparsable.
  for (const char* body : {"<html>busy</html>", "", "{\"text\":\"a\"} trailing"}) {
    answer_with(200, body);
    auto text = vq::whisper::transcribe(e, tone(10), "en");
    ASSERT_FALSE(text.has_value()) << body;
    EXPECT_TRUE(text.error().starts_with("Failed to parse response: ")) << text.error();
    // Something must follow the prefix: the parser's description of what went wrong.
    EXPECT_GT(text.error().size(), std::string("Failed to parse response: ").size());
  }
}

TEST_F(EngineRequestsTest, TranscriptionTimeOutsFailInsteadOfHanging) {
  GroqEngine e = engine(300ms);
  answer_with(200, R"({"text":"late"})", Mode::late);
  auto late = vq::whisper::transcribe(e, tone(10), "en");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("API request failed: ")) << late.error();

  // A stalled body fails while it is being read, which gives a different prefix from the late
  // answer's request failure.
  answer_with(200, "", Mode::stall);
  auto stalled = vq::whisper::transcribe(e, tone(10), "en");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().starts_with("Failed to read response: ")) << stalled.error();
}

// An error page reaches the window and the trace line as a short excerpt, whatever its size.
TEST_F(EngineRequestsTest, ErrorBodiesGiveShortErrorTexts) {
  GroqEngine e = engine();
  // A 5 KiB error page is cut to its first 300 characters plus an ellipsis.
  answer_with(500, std::to_string(5 * 1024), Mode::huge);
  auto page = vq::whisper::transcribe(e, tone(10), "en");
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error() == "Groq API error (500 Internal Server Error): " + std::string(300, 'x') + "\u2026")
      << page.error().size() << " bytes: " << page.error().substr(0, 80);

  // 100 << 20 is 104857600 bytes; reading stops with an error of under 400 bytes instead of taking
  // in the whole page.
  answer_with(500, std::to_string(std::size_t{100} << 20), Mode::huge);
  auto huge = vq::whisper::transcribe(e, tone(10), "en");
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("Failed to read response: ")) << huge.error().substr(0, 80);
  EXPECT_LT(huge.error().size(), 400u);

  // A body that is not JSON shows in the reader's description only as an excerpt.
  answer_with(200, "\"" + std::string(200 * 1024, 'y'));
  auto unparsed = vq::whisper::transcribe(e, tone(10), "en");
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_TRUE(unparsed.error().starts_with("Failed to parse response: ")) << unparsed.error().substr(0, 80);
  EXPECT_LT(unparsed.error().size(), 1000u);
}

TEST(EngineWithoutServer, UnreachableServiceIsARequestFailure) {
  std::string closed;
  {
    // The server is started and then destroyed at the end of the block, so its base address points
    // at a port nobody listens on.
    vq::test::LoopbackServer gone;
    gone.start();
    closed = gone.base();
  }
  // Built without a timeout, so the engine's default applies.
  auto e = GroqEngine::create(kKey, closed);
  ASSERT_TRUE(e.has_value());
  auto text = vq::whisper::transcribe(*e, std::vector<float>(100, 0.1f), "en");
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().starts_with("API request failed: ")) << text.error();
  // The chat request reports the same failure with its own prefix.
  auto improved = vq::whisper::improve_text(*e, "hello");
  ASSERT_FALSE(improved.has_value());
  EXPECT_TRUE(improved.error().starts_with("LLM request failed: ")) << improved.error();
}

// The system message must appear verbatim in the request body.
constexpr const char* kPrompt =
    "You fix punctuation, capitalization, and grammar in dictated text. Return ONLY the corrected text. "
    "Do not add explanations, quotes, or formatting. Keep the original meaning exactly.";

std::string chat_answer(const std::string& content_json) {
  // content_json is spliced in raw, so callers pass a JSON literal such as "\"Done.\"" or "null".
  return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json + "}}]}";
}

// A chat answer that stopped at the request's token limit.
std::string cut_off_answer(const std::string& content_json) {
  return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json +
         R"(},"finish_reason":"length"}]})";
}

// The warning logged when an answer has finish_reason "length".
const std::string kCutOffWarning = "LLM improvement cut off at the token limit, using raw text";

TEST_F(EngineRequestsTest, ImprovementRequestIsTheExactCompactBody) {
  const std::pair<const char*, std::string> cases[] = {
      {" hello world ", "\" hello world \""},
      {"Gr\u00fc\u00dfe \"du\"\\ \n\t\x01/\x7f", "\"Gr\u00fc\u00dfe \\\"du\\\"\\\\ \\n\\t\\u0001/\x7f\""},
  };
  GroqEngine e = engine();
  answer_with(200, chat_answer("\"Done.\""));
  for (const auto& [text, quoted] : cases) {
    auto improved = vq::whisper::improve_text(e, text);
    ASSERT_TRUE(improved.has_value()) << improved.error();
    EXPECT_EQ(*improved, "Done.");
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& seen = requests[i];
    EXPECT_EQ(seen.path, "/openai/v1/chat/completions");
    EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // Keys sorted alphabetically with no spaces, so any change in serialization or in the
    // parameters breaks the exact match.
    std::string expected = std::string(R"({"max_tokens":1024,"messages":[{"content":")") + kPrompt +
                           R"(","role":"system"},{"content":)" + cases[i].second +
                           R"(,"role":"user"}],"model":"llama-3.3-70b-versatile","temperature":0.1})";
    EXPECT_EQ(seen.body, expected);
  }
}

TEST_F(EngineRequestsTest, ImprovementAnswers) {
  struct Case {
    int status;
    std::string body;
    const char* input;
    std::string result;
    vq::log::Level level;
    std::string record;
  };
  using L = vq::log::Level;
  // At 200, an answer without usable content falls back to the input trimmed; an error status or a
  // cut-off answer keeps the input untrimmed and logs a warning instead of failing.
  const Case cases[] = {
      {200, chat_answer("\"Hello world.\""), " hello world ", "Hello world.", L::info, "Improved: \"Hello world.\""},
      {200, chat_answer("\"  Hello, world.  \""), "hello world", "Hello, world.", L::info,
       "Improved: \"Hello, world.\""},
      {200, R"({"choices":[]})", " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {200, R"({"choices":{}})", " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {200, R"({"choices":[{}]})", " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {200, chat_answer("null"), " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {200, chat_answer("7"), " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {200, "[]", " hello world ", "hello world", L::info, "Improved: \"hello world\""},
      {429, R"({"error":"slow down"})", " hello world ", " hello world ", L::warn,
       "LLM improvement failed (429 Too Many Requests), using raw text"},
      {500, "", "x ", "x ", L::warn, "LLM improvement failed (500 Internal Server Error), using raw text"},
      // An answer cut off at the token limit holds only the start of the text: the whole text
      // is kept as it was passed in.
      {200, cut_off_answer("\"Hello\""), " hello world ", " hello world ", L::warn, kCutOffWarning},
      {200, cut_off_answer("null"), " hello world ", " hello world ", L::warn, kCutOffWarning},
      {200, R"({"choices":[{"finish_reason":"stop","message":{"content":"Hello world."}}]})", "hello world",
       "Hello world.", L::info, "Improved: \"Hello world.\""},
  };
  GroqEngine e = engine();
  for (const auto& c : cases) {
    answer_with(c.status, c.body);
    vq::log::Capture cap;
    auto improved = vq::whisper::improve_text(e, c.input);
    ASSERT_TRUE(improved.has_value()) << c.body << ": " << improved.error();
    EXPECT_EQ(*improved, c.result) << c.body;
    auto records = cap.records();
    // Each call logs exactly one record, at info when it was improved and at warn when it fell
    // back.
    ASSERT_EQ(records.size(), 1u) << c.body;
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].target, vq::log::kWhisper);
    EXPECT_EQ(records[0].message, c.record);
    expect_no_key(cap);
  }
}

TEST_F(EngineRequestsTest, ImprovementFailures) {
  GroqEngine e = engine(300ms);
  // Unlike a failed status, a 200 body that is not JSON is an error, and the error text gives no
  // further detail.
  for (const char* body : {"not json", ""}) {
    answer_with(200, body);
    auto improved = vq::whisper::improve_text(e, "hello");
    ASSERT_FALSE(improved.has_value());
    EXPECT_EQ(improved.error(), "Failed to parse LLM response");
  }

  answer_with(200, chat_answer("\"late\""), Mode::late);
  auto late = vq::whisper::improve_text(e, "hello");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("LLM request failed: ")) << late.error();

  // As with transcription, a stalled body gives a read error instead of a request failure.
  answer_with(200, "", Mode::stall);
  auto stalled = vq::whisper::improve_text(e, "hello");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().starts_with("Failed to read LLM response: ")) << stalled.error();
}

}  // namespace
