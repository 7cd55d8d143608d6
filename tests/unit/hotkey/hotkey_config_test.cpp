/*
 * Checks how a HotkeyConfig is shown as text, written as JSON and read back, both from an already
 * parsed Json value and from raw JSON text. Each read either yields the expected config or fails
 * with one exact message naming the first fault met. The two readers differ in the order they
 * visit object members and in how strictly they treat the text around the value. Shared Case rows
 * drive both parameterised suites, and f5 gives the plain config that several rows expect.
 */
#include "hotkey/hotkey_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::hotkey {
namespace {

using json::Json;

// One read attempt: the JSON input, the message the read must fail with, and the config it must
// yield when that message is empty. In the text suite the message "*" stands for any failure,
// whose wording is left to the JSON reader.
struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds with `expected`
  HotkeyConfig expected{};
};

// Lets gtest show a failing parameter by its input alone, so a failure names the JSON text that
// was read.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// F5 with no modifiers, the config expected by every successful row whose key is "F5" with all
// three flags false.
HotkeyConfig f5() { return {"F5", false, false, false}; }

// Modifiers come out as Ctrl, then Alt, then Shift, each followed by "+", and then the key. The
// key is copied as it stands, so a lowercase "a" or a padded " x " is neither checked nor trimmed
// here.
TEST(HotkeyDisplay, JoinsModifiersInFixedOrderThenKey) {
  struct Row {
    HotkeyConfig config;
    std::string text;
  };
  const std::vector<Row> rows = {
      {default_hotkey_config(), "Ctrl+Shift+Space"}, {{"F5", false, false, false}, "F5"},
      {{"K", true, true, true}, "Ctrl+Alt+Shift+K"}, {{"K", false, true, true}, "Alt+Shift+K"},
      {{"a", true, false, false}, "Ctrl+a"},         {{"Space", false, false, false}, "Space"},
      {{" x ", false, false, false}, " x "},
  };
  for (const auto& r : rows) EXPECT_EQ(hotkey_display(r.config), r.text) << r.text;
}

// The output has no spaces and puts the members in the order key, ctrl, shift, alt. Quotes and
// newlines in the key are escaped, and a written config reads back equal.
TEST(HotkeyWrittenForm, IsCompactWithMembersInFieldOrder) {
  EXPECT_EQ(serialize_hotkey_config(default_hotkey_config()),
            R"({"key":"Space","ctrl":true,"shift":true,"alt":false})");
  EXPECT_EQ(serialize_hotkey_config({"Quote\"\n", false, false, true}),
            R"({"key":"Quote\"\n","ctrl":false,"shift":false,"alt":true})");
  auto back = read_hotkey_config(Json::parse(serialize_hotkey_config({"K", true, false, true})));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (HotkeyConfig{"K", true, false, true}));
}

// A parsed value: members visited in ascending name order, so "alt" and "ctrl" come before "key".
class ParsedHotkey : public ::testing::TestWithParam<Case> {};

// The whole message is compared, so a reader that reports a later fault or words it differently
// fails the row. ASSERT stops the row before a failed result is dereferenced.
TEST_P(ParsedHotkey, ReadsOrNamesTheFirstFault) {
  const Case& c = GetParam();
  auto got = read_hotkey_config(Json::parse(c.input));
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// Objects ignore unknown members and match names case-sensitively, so "Key" counts as missing.
// Because members are visited by ascending name, {"key":5,"ctrl":"x",...} fails on ctrl, not key.
// Arrays are read by position as key, ctrl, shift, alt. Fewer than four elements reports the
// struct length, and more than four reports "fewer elements". The first four elements are
// type-checked first, so ["F5",true,false,1.5,true] fails on the 1.5. A top-level value that is
// neither object nor array fails as "expected struct HotkeyConfig".
INSTANTIATE_TEST_SUITE_P(
    Forms, ParsedHotkey,
    ::testing::Values(
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false,"extra":[1,2]})", "", f5()},
        Case{R"({"key":"a","ctrl":true,"shift":false,"alt":false})", "", {"a", true, false, false}},
        Case{R"({"key":"F5","ctrl":true,"shift":true})", "missing field `alt`"}, Case{R"({})", "missing field `key`"},
        Case{R"({"ctrl":true,"shift":true,"alt":false})", "missing field `key`"},
        Case{R"({"Key":"F5","ctrl":true,"shift":true,"alt":false})", "missing field `key`"},
        Case{R"({"key":5,"ctrl":"x","shift":true,"alt":true})", R"(invalid type: string "x", expected a boolean)"},
        Case{R"({"key":"F5","ctrl":true,"shift":true,"alt":1})", "invalid type: integer `1`, expected a boolean"},
        Case{R"({"key":"F5","ctrl":true,"shift":-2,"alt":false})", "invalid type: integer `-2`, expected a boolean"},
        Case{R"({"key":"F5","ctrl":null,"shift":true,"alt":false})", "invalid type: null, expected a boolean"},
        Case{R"({"key":1.5,"ctrl":true,"shift":true,"alt":false})",
             "invalid type: floating point `1.5`, expected a string"},
        Case{R"({"key":["F5"],"ctrl":true,"shift":true,"alt":false})", "invalid type: sequence, expected a string"},
        Case{R"({"key":"F5","ctrl":{},"shift":true,"alt":false})", "invalid type: map, expected a boolean"},
        Case{R"({"key":true,"ctrl":true,"shift":true,"alt":false})", "invalid type: boolean `true`, expected a string"},
        Case{R"(["F5",false,false,false])", "", f5()},
        Case{R"(["F5",true,false])", "invalid length 3, expected struct HotkeyConfig with 4 elements"},
        Case{R"(["F5",true,false,false,true])", "invalid length 5, expected fewer elements in array"},
        Case{R"(["F5",true,false,false,"x","y"])", "invalid length 6, expected fewer elements in array"},
        Case{R"([])", "invalid length 0, expected struct HotkeyConfig with 4 elements"},
        Case{R"(["F5"])", "invalid length 1, expected struct HotkeyConfig with 4 elements"},
        Case{R"([5])", "invalid type: integer `5`, expected a string"},
        Case{R"(["F5",null])", "invalid type: null, expected a boolean"},
        Case{R"(["F5",true,false,1.5,true])", "invalid type: floating point `1.5`, expected a boolean"},
        Case{R"("Ctrl+Shift+Space")", R"(invalid type: string "Ctrl+Shift+Space", expected struct HotkeyConfig)"},
        Case{R"(null)", "invalid type: null, expected struct HotkeyConfig"},
        Case{R"(false)", "invalid type: boolean `false`, expected struct HotkeyConfig"},
        Case{R"(7)", "invalid type: integer `7`, expected struct HotkeyConfig"}));

// A JSON text: members visited in text order, repeats refused, only white space after the value.
class TextHotkey : public ::testing::TestWithParam<Case> {};

// read_hotkey_config_text takes the raw string, so parse errors and trailing text are its own to
// report.
TEST_P(TextHotkey, ReadsOrNamesTheFirstFault) {
  const Case& c = GetParam();
  auto got = read_hotkey_config_text(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  } else if (c.error == "*") {
    // gtest builds the streamed message only when the expectation fails, that is when got holds a
    // value, so *got is read only then.
    EXPECT_FALSE(got) << "read as " << hotkey_display(*got);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// Visiting in text order flips the ParsedHotkey result: {"key":5,"ctrl":"x",...} now fails on key,
// and with ctrl written first it fails on ctrl. A known member given twice fails as "duplicate
// field", while repeated unknown members are skipped. Pretty-printed input with trailing white
// space still reads. A byte order mark, invalid UTF-8, a trailing comma, an unclosed object, or an
// empty or blank text all fail.
INSTANTIATE_TEST_SUITE_P(
    Forms, TextHotkey,
    ::testing::Values(
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false})", "", f5()},
        Case{"{\n  \"alt\": false,\n  \"ctrl\": false,\n  \"key\": \"F5\",\n  \"shift\": false\n}\n\t ", "", f5()},
        // Other settings are skipped whatever they hold, repeated or nested.
        Case{
            R"({"language":"de","language":7,"x":{"key":1,"ctrl":[]},"key":"F5","ctrl":false,"shift":false,"alt":false,"y":[[{}]]})",
            "", f5()},
        Case{R"(["F5",false,false,false])", "", f5()},
        Case{R"({"key":5,"ctrl":"x","shift":true,"alt":true})", "invalid type: integer `5`, expected a string"},
        Case{R"({"ctrl":"x","key":5,"shift":true,"alt":true})", R"(invalid type: string "x", expected a boolean)"},
        Case{R"({"key":"F5","key":"F6","ctrl":false,"shift":false,"alt":false})", "duplicate field `key`"},
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false,"alt":true})", "duplicate field `alt`"},
        Case{R"({"key":"F5","ctrl":{"a":1},"shift":true,"alt":false})", "invalid type: map, expected a boolean"},
        Case{R"({"key":"F5","ctrl":true,"shift":true})", "missing field `alt`"},
        Case{R"({"key":"F5","ctrl":1,"shift":true,"alt":false})", "invalid type: integer `1`, expected a boolean"},
        Case{R"(["F5",true,false])", "invalid length 3, expected struct HotkeyConfig with 4 elements"},
        Case{R"(["F5",true,false,false,[1]])", "invalid length 5, expected fewer elements in array"},
        Case{R"("F5")", R"(invalid type: string "F5", expected struct HotkeyConfig)"},
        // Not JSON, or more than one value: refused with the reader's own text.
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false} x)", "*"},
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false}{})", "*"},
        Case{R"({"x":[1,],"key":"F5","ctrl":false,"shift":false,"alt":false})", "*"},
        Case{R"({"key":"F5","ctrl":false,"shift":false,"alt":false)", "*"},
        Case{"\xEF\xBB\xBF{\"key\":\"F5\",\"ctrl\":false,\"shift\":false,\"alt\":false}", "*"},
        Case{"{\"key\":\"F\xFF\",\"ctrl\":false,\"shift\":false,\"alt\":false}", "*"}, Case{"", "*"}, Case{"  ", "*"}));

}  // namespace
}  // namespace vq::hotkey
