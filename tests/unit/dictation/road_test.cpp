// How each road words and reports the backend's outcomes.
#include <gtest/gtest.h>

#include "account/backend_outcomes.hpp"
#include "dictation/road.hpp"

namespace vq::dictation {
namespace {

using namespace vq::account;

// One row: a backend transcription outcome, the road it is reported on, and the expected error
// text, session-expiry flag and trace flag.
struct TranscribeCase {
  const char* name;
  TranscribeOutcome outcome;
  const Road* road;
  // When null, no failure is expected and the other flags are ignored.
  const char* error;  // nullptr: the outcome gives the text "hi"
  bool auth_expired;
  bool trace;
};

// Per the table, an error's wording is the same on both roads except NotSent, which names the
// transcribe request only on the hotkey road. Only the hotkey road marks a refused token as an
// expired session. The hotkey road traces refused, status and not-sent failures but not form
// failures, and the window road traces none. A status such as 599 with no reason phrase reads
// "<unknown status code>".
TEST(RoadFailure, WordsEachOutcomeForEachRoad) {
  const TranscribeCase cases[] = {
      {"text, hotkey", BackendText{"hi"}, &kHotkeyRoad, nullptr, false, false},
      {"text, window", BackendText{"hi"}, &kWindowRoad, nullptr, false, false},
      {"refused, hotkey", TokenRefused{}, &kHotkeyRoad, "Session expired. Please log in again.", true, true},
      {"refused, window", TokenRefused{}, &kWindowRoad, "Session expired. Please log in again.", false, false},
      {"status, hotkey", ErrorStatus{500, "oops"}, &kHotkeyRoad, "Backend error (500 Internal Server Error): oops",
       false, true},
      {"status, window", ErrorStatus{500, "oops"}, &kWindowRoad, "Backend error (500 Internal Server Error): oops",
       false, false},
      {"unknown status", ErrorStatus{599, ""}, &kWindowRoad, "Backend error (599 <unknown status code>): ", false,
       false},
      {"not sent, hotkey", NotSent{"Couldn't connect"}, &kHotkeyRoad,
       "Backend transcribe request failed: Couldn't connect", false, true},
      {"not sent, window", NotSent{"Couldn't connect"}, &kWindowRoad, "Backend request failed: Couldn't connect", false,
       false},
      {"form, hotkey", FormFailed{"bad type"}, &kHotkeyRoad, "Multipart error: bad type", false, false},
      {"form, window", FormFailed{"bad type"}, &kWindowRoad, "Multipart error: bad type", false, false},
  };
  // transcription_result maps the outcome to text or an error without knowing the road.
  // road_failure then applies the road, so one error can be reported differently on each road.
  for (const auto& c : cases) {
    auto result = transcription_result(c.outcome);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, "hi") << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    // Reached only for failing rows, so result.error() is valid here.
    RoadFailure failure = road_failure(*c.road, result.error());
    EXPECT_EQ(failure.error, c.error) << c.name;
    EXPECT_EQ(failure.auth_expired, c.auth_expired) << c.name;
    EXPECT_EQ(failure.trace, c.trace) << c.name;
  }
}

// One row: an improvement outcome, the road, the text expected afterwards, the session-expiry flag
// and the warning, if any.
struct ImproveCase {
  const char* name;
  ImproveOutcome outcome;
  const Road* road;
  const char* text;
  bool auth_expired;
  std::optional<std::string> warning;
};

// Any outcome other than BackendText keeps the raw text. A warning appears only for status and
// not-sent failures on the hotkey road. A refused token gives no warning, but on the hotkey road
// it marks the session expired.
TEST(ImprovementReport, KeepsTheTextUnlessImprovedAndWarnsOnlyOnTheHotkeyRoad) {
  const ImproveCase cases[] = {
      {"improved, hotkey", BackendText{"Better."}, &kHotkeyRoad, "Better.", false, std::nullopt},
      {"improved, window", BackendText{"Better."}, &kWindowRoad, "Better.", false, std::nullopt},
      {"refused, hotkey", TokenRefused{}, &kHotkeyRoad, "raw text", true, std::nullopt},
      {"refused, window", TokenRefused{}, &kWindowRoad, "raw text", false, std::nullopt},
      {"status, hotkey", ErrorStatus{502, "gateway"}, &kHotkeyRoad, "raw text", false,
       "Backend improve error (502 Bad Gateway), using raw"},
      {"status, window", ErrorStatus{502, "gateway"}, &kWindowRoad, "raw text", false, std::nullopt},
      {"not sent, hotkey", NotSent{"Timeout was reached"}, &kHotkeyRoad, "raw text", false,
       "Backend improve request failed: Timeout was reached"},
      {"not sent, window", NotSent{"Timeout was reached"}, &kWindowRoad, "raw text", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // "raw text" is the input, which comes back unchanged whenever improvement fails.
    ImproveResult result = improvement_result(c.outcome, "raw text");
    // The report is derived from the result and the road alone, after the text has been chosen.
    ImproveReport report = improvement_report(*c.road, result);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(report.auth_expired, c.auth_expired) << c.name;
    EXPECT_EQ(report.warning, c.warning) << c.name;
  }
}

}  // namespace
}  // namespace vq::dictation
