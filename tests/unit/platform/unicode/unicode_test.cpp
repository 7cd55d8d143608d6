/*
 * Checks the Unicode helpers: trimming, collapsing and word counting over the full White_Space
 * set, full case mappings, character properties, and strict UTF-8 validation and decoding.
 */
#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace vq::unicode {
namespace {

TEST(UnicodeWhiteSpace, TrimAndCollapseUseTheWholeSet) {
  EXPECT_EQ(trim("\u3000\u00a0 hi there\u2028\v"), "hi there");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  // Each run of mixed white space, tab and no-break space included, becomes one ASCII space.
  EXPECT_EQ(collapse_white_space("a \t\u00a0b\u205fc"), "a b c");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u0085 "), "");
}

TEST(UnicodeWhiteSpace, CountsWordsAsRunsOfNonSpace) {
  EXPECT_EQ(count_words("one\ntwo\u00a0three"), 3u);
  EXPECT_EQ(count_words("  "), 0u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("hello, world!"), 2u);
}

TEST(UnicodeCase, FullMappings) {
  // A full mapping can yield more than one character, so upper_of returns a string.
  EXPECT_EQ(upper_of(U'ß'), "SS");
  EXPECT_EQ(upper_of(U'é'), "É");
  EXPECT_EQ(to_lower("THANKS FOR WATCHING! İ"), "thanks for watching! i\u0307");
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
}

TEST(UnicodeCodec, CountsScalarValues) {
  EXPECT_EQ(count_chars("Grüße 😀"), 7u);
  EXPECT_EQ(encode(decode("Grüße 😀")), "Grüße 😀");
}

TEST(UnicodeCodec, ValidatesUtf8Strictly) {
  for (std::string_view good : {"", "plain", "Grüße 😀", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  // lone trail, bad lead, truncated, overlong, surrogate, past U+10FFFF
  for (std::string_view bad : {"\x80", "\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // Each byte of the rejected two-byte sequence gets its own U+FFFD, and decoding goes on at the
  // next byte.
  EXPECT_EQ(decode("\xC0\xAFx"), U"\uFFFD\uFFFDx");
}

}  // namespace
}  // namespace vq::unicode
