/*
 * Checks trimming, collapsing and word counting over the full White_Space set, full case mappings,
 * character properties and UTF-8 code-point counting.
 */
#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace vq::unicode {
namespace {

TEST(UnicodeWhiteSpace, TrimAndCollapseUseTheWholeSet) {
  EXPECT_EQ(trim("\u3000\u00a0 hi there\u2028\v"), "hi there");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(collapse_white_space("a \t\u00a0b\u205fc"), "a b c");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u0085 "), "");
}

TEST(UnicodeWhiteSpace, CountsWordsAsRunsOfNonSpace) {
  // Words are split at any White_Space character, no-break space included; punctuation stays part
  // of a word.
  EXPECT_EQ(count_words("one\ntwo\u00a0three"), 3u);
  EXPECT_EQ(count_words("  "), 0u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("hello, world!"), 2u);
}

TEST(UnicodeCase, FullMappings) {
  EXPECT_EQ(upper_of(U'ß'), "SS");
  EXPECT_EQ(upper_of(U'é'), "É");
  EXPECT_EQ(to_lower("THANKS FOR WATCHING! İ"), "thanks for watching! i\u0307");
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
}

TEST(UnicodeCodec, CountsScalarValues) {
  // count_chars counts code points, not bytes; the round trip through decode and encode must give
  // back the same bytes.
  EXPECT_EQ(count_chars("Grüße 😀"), 7u);
  EXPECT_EQ(encode(decode("Grüße 😀")), "Grüße 😀");
}

}  // namespace
}  // namespace vq::unicode
