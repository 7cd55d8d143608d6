/*
 * Tests excerpt, which keeps text of up to 300 characters whole and cuts longer text after its
 * 300th character, adding an ellipsis.
 */
#include <gtest/gtest.h>

#include "platform/http/body_text.hpp"

namespace {

using vq::http::excerpt;

TEST(Excerpt, ShortTextsStayWholeLongOnesAreCutAtACharacterWithAnEllipsis) {
  const std::string e_acute = "\u00e9", ellipsis = "\u2026";
  // For example, 299 'a' plus two é is 301 characters in 303 bytes, so it is cut after the first
  // é; 299 'a' plus one é is exactly 300 characters and stays whole. The last case is a 10 MiB
  // input.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"oops", "oops"},
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + ellipsis},
      // Counted in characters: a two-byte letter is one, and is never split.
      {std::string(299, 'a') + e_acute + e_acute, std::string(299, 'a') + e_acute + ellipsis},
      {std::string(299, 'a') + e_acute, std::string(299, 'a') + e_acute},
      {std::string(10 << 20, 'z'), std::string(300, 'z') + ellipsis},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(excerpt(text), expected) << text.size() << " bytes";
}

}  // namespace
