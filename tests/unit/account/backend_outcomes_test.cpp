#include <gtest/gtest.h>

#include "account/backend_outcomes.hpp"

namespace vq::account {
namespace {

using Why = TranscribeFailure::Why;
using Kept = ImproveResult::Kept;

struct TranscribeCase {
  const char* name;
  TranscribeOutcome outcome;
  const char* error;  // nullptr: the outcome gives the text "hi"
  Why why;
};

TEST(TranscriptionResult, MapsEachOutcome) {
  const TranscribeCase cases[] = {
      {"text", BackendText{"hi"}, nullptr, {}},
      {"refused", TokenRefused{}, "Session expired. Please log in again.", Why::token_refused},
      {"status", ErrorStatus{500, "oops"}, "Backend error (500 Internal Server Error): oops", Why::error_status},
      {"unknown status", ErrorStatus{599, ""}, "Backend error (599 <unknown status code>): ", Why::error_status},
      {"not sent", NotSent{"Couldn't connect"}, "Couldn't connect", Why::not_sent},
      {"form", FormFailed{"bad type"}, "Multipart error: bad type", Why::form_failed},
  };
  for (const auto& c : cases) {
    auto result = transcription_result(c.outcome);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, "hi") << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().error, c.error) << c.name;
    EXPECT_EQ(result.error().why, c.why) << c.name;
  }
}

struct ImproveCase {
  const char* name;
  ImproveOutcome outcome;
  const char* text;
  std::optional<Kept> kept;
  const char* detail;
};

TEST(ImprovementResult, KeepsTheTextUnlessImprovedAndSaysWhy) {
  const ImproveCase cases[] = {
      {"improved", BackendText{"Better."}, "Better.", std::nullopt, ""},
      {"refused", TokenRefused{}, "raw text", Kept::token_refused, ""},
      {"status", ErrorStatus{502, "gateway"}, "raw text", Kept::error_status, "502 Bad Gateway"},
      {"not sent", NotSent{"Timeout was reached"}, "raw text", Kept::not_sent, "Timeout was reached"},
  };
  for (const auto& c : cases) {
    ImproveResult r = improvement_result(c.outcome, "raw text");
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.kept, c.kept) << c.name;
    EXPECT_EQ(r.detail, c.detail) << c.name;
  }
}

}  // namespace
}  // namespace vq::account
