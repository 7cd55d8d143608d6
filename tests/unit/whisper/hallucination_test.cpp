#include <gtest/gtest.h>

#include "whisper/groq_engine.hpp"

namespace {

using vq::whisper::is_hallucination;

TEST(IsHallucination, NoiseTexts) {
  for (const char* text : {
           "Thank you.",
           "THANKS FOR WATCHING!",
           "you?",
           "Music",
           "[BLANK_AUDIO]",
           "(applause)",
           "[inaudible]",
           "()",
           "[]",
           "silence",
           "blank audio",
           "Blank_Audio...",
           "Laughter!",
           "Subscribe.",
           "\u00bfyou?",
           // Signs stripped from both ends, whatever they are.
           "\u2014thank you\u2014",
           "\"Thank you\"",
           // Brackets need only match at the two ends.
           "(anything at all)",
           "[a) (b]",
       })
    EXPECT_TRUE(is_hallucination(text)) << text;
}

TEST(IsHallucination, TextsThatAreNotNoise) {
  for (const char* text : {
           "",
           "Thank you so much",
           "you know",
           "[laughs] okay",
           "Hello",
           // Stripping stops at a blank, which then prevents the match.
           "... you",
           "\u266a music \u266a",
           " thank you",
           "thank  you",
           // Letters and numbers of any script stop the stripping too.
           "you1",
           "\u00e9you",
           "\u2460you",
           // Only a matching pair of first and last characters is a sound label.
           "(",
           "[",
           "(a]",
           "[a)",
           "(a",
           "a)",
       })
    EXPECT_FALSE(is_hallucination(text)) << text;
}

TEST(IsHallucination, UsesFullUnicodeLowerCasing) {
  // U+0130 lower-cases to "i" plus a combining dot, so the result is not the phrase "silence".
  EXPECT_FALSE(is_hallucination("S\u0130LENCE"));
  EXPECT_TRUE(is_hallucination("SILENCE"));
}

}  // namespace
