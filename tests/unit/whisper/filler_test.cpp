#include <gtest/gtest.h>

#include "whisper/filler.hpp"

namespace {

using vq::whisper::escape_filler;
using vq::whisper::remove_filler_words;

struct Case {
  const char* input;
  const char* expected;
};

TEST(RemoveFillerWords, RemovesFillersTidiesBlanksAndCasesSentences) {
  const Case cases[] = {
      {"", ""},
      {"um so I was uh thinking", "So I was thinking"},
      // The comma and blank after a filler go with it; the collapse joins what is left.
      {"Well, um, I think so", "Well, I think so"},
      {"umm hmm okay", "Okay"},
      // Phrases first, then words.
      {"You know what I mean", "What"},
      {"a kind of magic", "A magic"},
      {"what sort of day", "What day"},
      {"Actually, it works. literally everything works", "It works. Everything works"},
      // A phrase matches only with its single blank.
      {"you  know", "You know"},
      {"UM I MEAN yes", "Yes"},
      {"basically, BASICALLY,", ""},
      {"um, uh", ""},
      // Word boundaries.
      {"uhm", "Uhm"},
      {"summary", "Summary"},
      {"um-hmm", "-"},
      {"Hmm... okay", "... Okay"},
      // Every "." "!" "?" sets the flag; digits and signs pass over it.
      {"3 apples. 4 pears", "3 Apples. 4 Pears"},
      {"it costs 3.50 dollars", "It costs 3.50 Dollars"},
      {"e.g. this", "E.G. This"},
      {"hello! world? yes", "Hello! World? Yes"},
      {"\"quoted.\" next", "\"Quoted.\" Next"},
      // Other sentence ends do not count.
      {"wait\u2026 then", "Wait\u2026 then"},
      {"\u00a1hola", "\u00a1Hola"},
      {"nothing Is Lowered", "Nothing Is Lowered"},
      // Full upper-case mapping of non-ASCII letters.
      {"\u00e9lan vital", "\u00c9lan vital"},
      {"stra\u00dfe. \u00dfig", "Stra\u00dfe. SSig"},
      // Whatever the language; non-ASCII letters are not word characters.
      {"Er sagt, er kommt", "Sagt, kommt"},
      {"wir er\u00f6rtern", "Wir \u00f6rtern"},
      // Only ASCII letters fold: the long s and the Kelvin sign are not "s" and "k".
      {"ba\u017fically", "Ba\u017fically"},
      {"\u212aind of magic", "\u212aind of magic"},
      // Unicode white space is collapsed and trimmed after the removals.
      {"um\u00a0so\u3000\u3000there ", "So there"},
      {"\t\num\r\n\vfine\f", "Fine"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_filler_words(c.input), c.expected) << "input: " << c.input;
}

TEST(RemoveFillerWords, SameResultOnEveryCall) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(remove_filler_words("uh, you know, it works"), "It works");
}

TEST(EscapeFiller, EscapesOnlyDotsAndParentheses) {
  const Case cases[] = {
      {"you know", "you know"}, {"um", "um"},       {"a.b", "a\\.b"},
      {"(x)", "\\(x\\)"},       {"[*+?]", "[*+?]"}, {"..()", "\\.\\.\\(\\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_filler(c.input), c.expected) << c.input;
}

}  // namespace
