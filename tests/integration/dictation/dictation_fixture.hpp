#pragma once
// What the dictation tests share: an application state over the fake audio host and the fake
// keyboard, a per-test settings folder with an in-memory secret store, an event sink and a
// trace sink that keep what they got, and loopback stand-ins for the speech provider and the
// vendor backend.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dictation/events.hpp"
#include "dictation/word_counter.hpp"
#include "lib/log.hpp"
#include "lib/trace.hpp"
#include "platform/json/json.hpp"
#include "support/config_dir.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_speech_service.hpp"
#include "support/recording_events.hpp"
#include "support/test_state.hpp"

namespace vq::test {

// The events the window sees, as RecordingEvents keeps them.
inline std::string q(const std::string& text) { return json::quote(text); }
inline std::string processing(bool on) { return std::string("dictation-processing ") + (on ? "true" : "false"); }
inline std::string error_event(const std::string& text) { return "dictation-error " + q(text); }
inline std::string transcription(const std::string& text) { return "transcription " + q(text); }
inline std::string words(unsigned n) {
  return "word-count-updated {\"count\":" + std::to_string(n) + ",\"month\":\"" + dictation::current_month() + "\"}";
}
inline const std::string kNoSpeech(dictation::kNoSpeech);
inline const std::string kNotConfigured(dictation::kNotConfigured);
inline const std::string kInputLost(dictation::kInputLost);
inline const std::string kInputLostNothingRecorded(dictation::kInputLostNothingRecorded);
inline const std::string kKeysPressedWhileTyping(dictation::kKeysPressedWhileTyping);

// "text*" matches any text that begins with "text".
inline bool matches(const std::string& actual, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

// Collects the trace lines (without prefix and line feed) while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    set_trace_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~TraceCapture() { set_trace_sink({}); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An elapsed time as the trace lines write it: "2s", "1.5s", "850ms", "3.25µs", "999ns".
inline bool is_elapsed_text(const std::string& text) {
  static const std::regex pattern(R"(^[0-9]+(\.[0-9]*[1-9])?(s|ms|\xC2\xB5s|ns)$)");
  return std::regex_match(text, pattern);
}

// The lines with each elapsed time replaced by "<t>"; an elapsed time of the wrong form is
// left in place so that the comparison shows it.
inline std::vector<std::string> without_elapsed(const std::vector<std::string>& lines) {
  static const std::regex transcribed(R"(^Transcribed in ([^:]+): )");
  static const std::regex empty(R"(^Empty transcription \((.+)\)$)");
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, transcribed) && is_elapsed_text(m[1].str()))
      out.push_back("Transcribed in <t>: " + m.suffix().str());
    else if (std::regex_match(line, m, empty) && is_elapsed_text(m[1].str()))
      out.push_back("Empty transcription (<t>)");
    else
      out.push_back(line);
  }
  return out;
}

// Answer bodies of the two services.
inline std::string speech_answer(const std::string& text) { return json::to_compact(json::Json{{"text", text}}); }
inline std::string chat_answer(const std::string& content) {
  json::Json message = {{"content", content}, {"role", "assistant"}};
  return json::to_compact(json::Json{{"choices", json::Json::array({json::Json{{"message", message}}})}});
}
inline std::string backend_text_answer(const std::string& text) {
  return json::to_compact(json::Json{{"data", json::Json{{"text", text}}}});
}
inline std::string backend_improved_answer(const std::string& text) {
  return json::to_compact(json::Json{{"data", json::Json{{"improved", text}}}});
}

inline constexpr const char* kToken = "tok-123";

// A fresh settings folder (HOME and XDG_DATA_HOME) and an in-memory secret store per test.
using ScratchHome = test::ConfigDirTest;

// The application state of one test: recorder over the fake host, the fake keyboard, no
// engine, signed out, default settings (language "en", auto-punctuation on).
struct DictationState : TestState {
  // The own-key engine, talking to `base`.
  void use_engine(const std::string& base) {
    auto engine = whisper::GroqEngine::create("gsk-test-key", base);
    if (!engine) throw std::runtime_error(engine.error());
    *state->engine.lock() = std::move(*engine);
  }
  void sign_in(const std::string& backend_url) {
    auto auth = state->auth.lock();
    auth->auth_token = kToken;
    auth->email = "user@example.com";
    auth->backend_url = backend_url;
  }
};

// `input_rate`: the rate the fake microphone reports (16 kHz: samples pass unchanged).
inline DictationState make_dictation_state(std::uint32_t input_rate = 16'000) { return {make_test_state(input_rate)}; }

// One dictation's world: the state and both services with their usual answers.
struct ServicesWorld {
  explicit ServicesWorld(std::uint32_t input_rate = 16'000) : t(make_dictation_state(input_rate)) {
    speech.answer(kSpeechPath, 200, speech_answer("hello world"));
    speech.answer(kChatPath, 200, chat_answer("Hello, world."));
    backend.answer(kTranscribePath, 200, backend_text_answer("hello world"));
    backend.answer(kImprovePath, 200, backend_improved_answer("Hello, world."));
  }
  void use_engine() { t.use_engine(speech.url()); }
  void sign_in(std::string url = {}) { t.sign_in(url.empty() ? backend.url() : url); }

  // The services first, so that they outlive the state whose clients keep connections open.
  FakeSpeechService speech;
  FakeBackend backend;
  DictationState t;
};

// Improvement answers of status 200 whose text is empty or only white space, for either service
// (own key: the chat "content"; backend: "data"."improved"). Neither may replace the transcript.
struct BlankImprovement {
  const char* name;
  bool own_key;
  std::string text;
};
inline void PrintTo(const BlankImprovement& c, std::ostream* os) { *os << c.name; }
inline const std::vector<BlankImprovement> kBlankImprovements = {
    {"OwnKeyEmpty", true, ""},
    {"OwnKeyBlanks", true, "   "},
    {"OwnKeyLineBreaksAndWideSpace", true, "\n\t \u3000 "},
    {"BackendEmpty", false, ""},
    {"BackendBlanks", false, "   "},
    {"BackendLineBreaksAndWideSpace", false, "\r\n\u00a0"},
};
inline void answer_blank_improvement(ServicesWorld& w, const BlankImprovement& c) {
  if (c.own_key) {
    w.use_engine();
    w.speech.answer(kChatPath, 200, chat_answer(c.text));
  } else {
    w.sign_in();
    w.backend.answer(kImprovePath, 200, backend_improved_answer(c.text));
  }
}

// A dictation of a few minutes: what the speech service heard (fillers and all), what filler
// removal makes of it, and its word count. Its improvement is longer than the chat request's
// token limit lets the model answer.
struct LongDictation {
  std::string heard;
  std::string cleaned;
  unsigned words = 0;
};
inline LongDictation long_dictation() {
  LongDictation d;
  for (int i = 1; i <= 100; ++i) {
    std::string sentence = "the figures for week " + std::to_string(i) + " look fine and we ship on friday.";
    d.heard += "um " + sentence + " ";
    d.cleaned += (d.cleaned.empty() ? "T" : " T") + sentence.substr(1);
    d.words += 12;
  }
  return d;
}
// A chat answer that the model ended at the request's token limit, holding only `content`.
inline std::string cut_off_chat_answer(const std::string& content) {
  json::Json message = {{"content", content}, {"role", "assistant"}};
  json::Json choice = {{"finish_reason", "length"}, {"index", 0}, {"message", message}};
  return json::to_compact(json::Json{{"choices", json::Json::array({choice})}});
}
inline const std::string kCutOffWarning = "LLM improvement cut off at the token limit, using raw text";
// The own-key engine, and services that hear `d` and cut its improvement off half-way.
inline void answer_cut_off_improvement(ServicesWorld& w, const LongDictation& d) {
  w.use_engine();
  w.speech.answer(kSpeechPath, 200, speech_answer(d.heard));
  w.speech.answer(kChatPath, 200, cut_off_chat_answer(d.cleaned.substr(0, d.cleaned.size() / 2)));
}
// The warnings among `records`, as "target: message".
inline std::vector<std::string> warnings(const std::vector<log::Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    if (r.level == log::Level::warn) out.push_back(r.target + ": " + r.message);
  return out;
}

}  // namespace vq::test
