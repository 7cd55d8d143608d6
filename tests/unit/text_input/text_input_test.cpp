/*
 * Tests type_text on a TextInput that owns a FakeKeyboard: what it logs, how it refuses a null
 * byte, how it wraps keyboard errors, and how a move carries the keyboard along. It also tests
 * typable_characters filtering and the fake's own failure counting. Typist hands the keyboard to
 * the TextInput but keeps a raw pointer to it, so each test can inspect what was typed and
 * attempted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/log.hpp"
#include "platform/keystrokes/control_characters.hpp"
#include "platform/unicode/unicode.hpp"
#include "support/fake_keyboard.hpp"
#include "text_input/text_input.hpp"

namespace {

using vq::test::FakeKeyboard;
using vq::text_input::TextInput;
using vq::text_input::type_text;

struct Typist {
  Typist() {
    auto keyboard = std::make_unique<FakeKeyboard>();
    // The raw pointer has to be taken before the move, because the unique_ptr is empty afterwards.
    // It stays valid for as long as some TextInput owns the keyboard.
    fake = keyboard.get();
    input.emplace(std::move(keyboard));
  }
  FakeKeyboard* fake = nullptr;
  std::optional<TextInput> input;
};

// Empty text returns success before any logging or keyboard call, so attempts stays empty.
TEST(TypeText, EmptyTextSucceedsWithoutLogOrKeys) {
  Typist t;
  vq::log::Capture cap;
  ASSERT_TRUE(type_text(*t.input, ""));
  EXPECT_TRUE(cap.records().empty());
  EXPECT_TRUE(t.fake->attempts().empty());
}

TEST(TypeText, LogsScalarValueCountAndTypesTheTextUnchanged) {
  struct Case {
    std::string text;
    int chars;
  };
  // The count is in Unicode characters, not bytes. "日本語" is 9 bytes but logs 3, and "line
  // one\nline two" is 8 + 1 + 8 = 17, with the line feed counted.
  const Case cases[] = {
      {"Grüße 😀", 7},  // 12 bytes, one character outside the BMP
      {"a", 1},       {"line one\nline two", 17}, {"tab\there", 8}, {"日本語", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Typist t;
    vq::log::Capture cap;
    ASSERT_TRUE(type_text(*t.input, c.text));
    EXPECT_EQ(cap.messages(vq::log::kTextInput),
              std::vector<std::string>{fmt::format("Typing {} characters", c.chars)});
    // typed() holds one entry per successful call, and the text reaches it byte for byte, tab and
    // line feed included.
    EXPECT_EQ(t.fake->typed(), std::vector<std::string>{c.text});
  }
}

TEST(TypeText, NullCharacterIsRefusedAndNothingIsTyped) {
  // Each string is built with an explicit length so that the null byte is kept; "Grüße\0" is 7
  // bytes of text plus the null byte, 8 in all.
  const std::string texts[] = {std::string("a\0b", 3), std::string("\0", 1), std::string("Grüße\0", 8)};
  for (const auto& text : texts) {
    Typist t;
    vq::log::Capture cap;
    auto result = type_text(*t.input, text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Failed to type text: you tried to simulate invalid input: (the text contained a null byte)");
    EXPECT_TRUE(t.fake->typed().empty());
    // The refusal still writes exactly one text-input log message.
    EXPECT_EQ(cap.messages(vq::log::kTextInput).size(), 1u);
  }
}

// The caller decides on a retry by whether keys had gone out: that survives the wrapping.
TEST(TypeText, KeyboardErrorIsWrappedAndNextCallSucceeds) {
  // Both ways of failing are run: before any key and after keys went out. keys_sent has to carry
  // that fact through the wrapped error unchanged.
  for (const bool after_keys : {false, true}) {
    SCOPED_TRACE(after_keys ? "after keys went out" : "before any key");
    Typist t;
    // Only the next single call fails. typed() stays empty even when keys went out, because the
    // fake records only successful texts, while attempts records every call.
    t.fake->fail_next(1, "simulating input failed: (the display went away)", after_keys);
    auto first = type_text(*t.input, "hello");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text, "Failed to type text: simulating input failed: (the display went away)");
    EXPECT_EQ(first.error().keys_sent, after_keys);
    EXPECT_TRUE(t.fake->typed().empty());

    ASSERT_TRUE(type_text(*t.input, "hello"));
    EXPECT_EQ(t.fake->typed(), std::vector<std::string>{"hello"});
    EXPECT_EQ(t.fake->attempts().size(), 2u);
  }
}

TEST(TypeText, HandleMovesWithItsKeyboard) {
  Typist t;
  TextInput moved = std::move(*t.input);
  ASSERT_TRUE(type_text(moved, "x"));
  // The raw pointer still reaches the keyboard, which the moved-to handle now owns.
  EXPECT_EQ(t.fake->text(), "x");
  // A moved-from handle returns an ordinary wrapped error with keys_sent false.
  auto result = type_text(*t.input, "y");  // the moved-from handle has no keyboard left
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("Failed to type text: "));
  EXPECT_FALSE(result.error().keys_sent);
}

// A CR LF pair becomes a single line feed and a lone CR is dropped. Other C0 controls, DEL and the
// C1 range up to 0x9f are removed, while tab, line feed, the no-break space at 0xa0 and U+2028 are
// kept.
TEST(TypableCharacters, KeepLineFeedTabAndPrintableTextOnly) {
  struct Case {
    std::u32string text;
    std::u32string typed;
  };
  const Case cases[] = {
      {U"plain text, ñ 😀", U"plain text, ñ 😀"},
      {U"line\nnext\tcol", U"line\nnext\tcol"},
      {U"windows\r\nline end", U"windows\nline end"},
      {U"lone\rreturn", U"lonereturn"},
      {U"ctrl-c\x03 bell\x07 back\x08 esc\x1b[31m", U"ctrl-c bell back esc[31m"},
      {U"\x01\x1f\x7f\x80\x85\x9b\x9f", U""},
      {U"\xa0no-break and \x7e tilde stay", U"\xa0no-break and ~ tilde stay"},
      {U"\u2028line separator stays", U"\u2028line separator stays"},
  };
  for (const auto& c : cases) {
    // The UTF-32 text is encoded to a byte string so the trace message can print it.
    SCOPED_TRACE(vq::unicode::encode(c.text));
    EXPECT_EQ(vq::keystrokes::typable_characters(c.text), c.typed);
  }
}

TEST(FakeKeyboard, FailsExactlyTheRequestedNumberOfCalls) {
  FakeKeyboard fake;
  const std::atomic<bool> stop{false};
  // fail_next(2, ...) makes the next two calls fail with that text. The third call succeeds, so
  // only "c" is typed, while attempts records all three.
  fake.fail_next(2, "boom");
  EXPECT_EQ(fake.type("a", stop).error().text, "boom");
  EXPECT_EQ(fake.type("b", stop).error().text, "boom");
  EXPECT_TRUE(fake.type("c", stop));
  EXPECT_EQ(fake.typed(), std::vector<std::string>{"c"});
  EXPECT_EQ(fake.attempts(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
