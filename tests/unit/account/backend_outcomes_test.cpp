#include <gtest/gtest.h>

#include "account/backend_outcomes.hpp"

namespace vq::account {
namespace {

struct TranscribeCase {
  const char* name;
  TranscribeOutcome outcome;
  Caller caller;
  const char* error;  // nullptr: the outcome gives the text "hi"
  bool auth_expired;
  bool trace;
};

TEST(TranscriptionResult, MapsEachOutcomeForEachCaller) {
  const TranscribeCase cases[] = {
      {"text, hotkey", BackendText{"hi"}, Caller::hotkey, nullptr, false, false},
      {"text, window", BackendText{"hi"}, Caller::window, nullptr, false, false},
      {"refused, hotkey", TokenRefused{}, Caller::hotkey, "Session expired. Please log in again.", true, true},
      {"refused, window", TokenRefused{}, Caller::window, "Session expired. Please log in again.", false, true},
      {"status, hotkey", ErrorStatus{500, "oops"}, Caller::hotkey, "Backend error (500 Internal Server Error): oops",
       false, true},
      {"status, window", ErrorStatus{500, "oops"}, Caller::window, "Backend error (500 Internal Server Error): oops",
       false, true},
      {"unknown status", ErrorStatus{599, ""}, Caller::window, "Backend error (599 <unknown status code>): ", false,
       true},
      {"not sent, hotkey", NotSent{"Couldn't connect"}, Caller::hotkey,
       "Backend transcribe request failed: Couldn't connect", false, true},
      {"not sent, window", NotSent{"Couldn't connect"}, Caller::window, "Backend request failed: Couldn't connect",
       false, true},
      {"form, hotkey", FormFailed{"bad type"}, Caller::hotkey, "Multipart error: bad type", false, false},
      {"form, window", FormFailed{"bad type"}, Caller::window, "Multipart error: bad type", false, false},
  };
  for (const auto& c : cases) {
    auto result = transcription_result(c.outcome, c.caller);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, "hi") << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().error, c.error) << c.name;
    EXPECT_EQ(result.error().auth_expired, c.auth_expired) << c.name;
    if (c.caller == Caller::hotkey) {
      EXPECT_EQ(result.error().trace, c.trace) << c.name;
    }
  }
}

struct ImproveCase {
  const char* name;
  ImproveOutcome outcome;
  Caller caller;
  const char* text;
  bool auth_expired;
  std::optional<std::string> warning;
};

TEST(ImprovementResult, KeepsTheTextUnlessImprovedAndWarnsOnlyForTheHotkey) {
  const ImproveCase cases[] = {
      {"improved, hotkey", BackendText{"Better."}, Caller::hotkey, "Better.", false, std::nullopt},
      {"improved, window", BackendText{"Better."}, Caller::window, "Better.", false, std::nullopt},
      {"refused, hotkey", TokenRefused{}, Caller::hotkey, "raw text", true, std::nullopt},
      {"refused, window", TokenRefused{}, Caller::window, "raw text", false, std::nullopt},
      {"status, hotkey", ErrorStatus{502, "gateway"}, Caller::hotkey, "raw text", false,
       "Backend improve error (502 Bad Gateway), using raw"},
      {"status, window", ErrorStatus{502, "gateway"}, Caller::window, "raw text", false, std::nullopt},
      {"not sent, hotkey", NotSent{"Timeout was reached"}, Caller::hotkey, "raw text", false,
       "Backend improve request failed: Timeout was reached"},
      {"not sent, window", NotSent{"Timeout was reached"}, Caller::window, "raw text", false, std::nullopt},
  };
  for (const auto& c : cases) {
    ImproveResult r = improvement_result(c.outcome, c.caller, "raw text");
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.auth_expired, c.auth_expired) << c.name;
    EXPECT_EQ(r.warning, c.warning) << c.name;
  }
}

}  // namespace
}  // namespace vq::account
